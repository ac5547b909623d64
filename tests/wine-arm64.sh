#!/bin/sh
# wine-arm64.sh FOLDER PREFIX ACTION [PROGRAM ARGUMENT...]: Windows on ARM64 programs under
# Debian's arm64 Wine, which runs here inside an arm64 Debian root, through qemu-user where
# this machine is x86-64. The actions are tests/wine-run.sh's (start, stop, exec, run,
# console), done by it: this script runs it where the root's Wine can run, and gives it wine,
# wineserver and wineboot commands that are the root's own. One more action:
#   check     makes the root if it is not there yet; where Wine cannot run here, says why
#             on standard output and fails
# FOLDER (the build folder) is mounted inside the root at the same path: the programs, the
# Wine prefix PREFIX and the files the tests give the programs are there, and this script
# keeps its state there (FOLDER/wine-arm64/).
#
# The root is made once per machine by the command in make_root_command, and kept in
# ${XDG_CACHE_HOME:-$HOME/.cache}/post-step-fixture/ under a name taken from that command:
# made in a folder of its own, renamed when complete, by one run at a time.
# Wine runs in user, mount and pid namespaces of its own, where the kernel runs aarch64
# programs through qemu-aarch64-static (binfmt_misc registered there only, which Linux
# allows from 6.7 on) and /proc, /dev, a /tmp of its own and FOLDER are mounted inside the
# root. start makes one for a whole test run, which its wineserver serves, and stop ends
# it and with it every process in it; without start, each command has one of its own, for
# as long as it runs.
set -u
script=$(cd "$(dirname "$0")" && pwd)/wine-arm64.sh
folder=$(cd "$1" && pwd -P) || exit 2
prefix=$2
action=$3
shift 3
state=$folder/wine-arm64
# A caller may have no PATH of its own.
export PATH="$state/bin:${PATH:-/usr/sbin:/usr/bin:/sbin:/bin}"
# Wine looks for its server under TMPDIR: one for the whole run is one in the root's /tmp,
# whatever TMPDIR a caller keeps its own files in (the black-box suite: the build folder).
unset TMPDIR
# Debian 12 and its arm64 Wine (8.0): only Debian's Essential packages, wine64 and what it
# needs.
make_root_command="mmdebstrap --mode=root --arch=arm64 --variant=essential --include=wine64 bookworm"
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64

say() { echo "wine-arm64.sh: $*" >&2; }

# cannot_run: why this machine cannot run the root's programs, if it cannot.
cannot_run() {
  case $(uname -m) in
    x86_64) commands="unshare nsenter setpriv flock script qemu-aarch64-static" ;;
    aarch64) commands="unshare nsenter setpriv flock script" ;;
    *) echo "this machine is $(uname -m): arm64 Wine runs on an x86-64 or arm64 one"; return ;;
  esac
  if [ "$(id -u)" != 0 ]; then
    echo "the arm64 root is made and entered by root, and this is $(id -un)"
    return
  fi
  for command in $commands; do
    command -v "$command" >/dev/null || { echo "no $command here"; return; }
  done
  if [ "$(uname -m)" = x86_64 ] && [ ! -r /usr/lib/binfmt.d/qemu-aarch64.conf ]; then
    echo "no /usr/lib/binfmt.d/qemu-aarch64.conf (qemu-user-static) here"
  fi
}

# become_namespace MOUNTS COMMAND...: this process becomes COMMAND in user, mount and pid
# namespaces of its own, set up by `inside`.
become_namespace() {
  # COMMAND starts once the user namespace maps the users and groups 0-65535 to themselves,
  # which only a process outside it can do; starting it again then gives it the namespace's
  # root's privileges.
  # (Started twice over, so that no process of this one's is left for unshare, which waits
  # only for its own, to keep.)
  outside=$$
  ( (
    tries=0
    while [ "$(readlink /proc/$outside/ns/user)" = "$(readlink /proc/self/ns/user)" ]; do
      tries=$((tries + 1)); [ $tries -lt 1000 ] || exit 1; sleep 0.01
    done
    echo '0 0 65536' >/proc/$outside/uid_map && echo '0 0 65536' >/proc/$outside/gid_map
  ) </dev/null >/dev/null 2>&1 & )
  exec unshare --user --mount --pid --fork sh -c '
    tries=0
    until read -r map </proc/self/uid_map && [ -n "$map" ]; do
      tries=$((tries + 1)); [ $tries -lt 1000 ] || exit 1; sleep 0.01
    done
    exec "$@"' sh sh "$script" "$folder" "$prefix" inside "$@"
}

# in_namespace MOUNTS COMMAND...: COMMAND run so, in a process of its own.
in_namespace() { sh "$script" "$folder" "$prefix" namespace "$@"; }

# make_root: the root, where it is not there yet; else why it could not be made.
make_root() {
  [ -d "$root" ] && return 0
  command -v mmdebstrap >/dev/null || { echo "no mmdebstrap here to make it with"; return 1; }
  mkdir -p "$cache" || return
  (
    flock 9 || exit
    [ -d "$root" ] && exit 0
    # What a run that was stopped left.
    rm -rf "$root".partial.*
    partial=$(mktemp -d "$root.partial.XXXXXX") || exit
    say "making the arm64 root $root (once on this machine, a few minutes)"
    if ! in_namespace bare $make_root_command "$partial" </dev/null >"$root.log" 2>&1; then
      # apt's first error says what was missing (a mirror, most likely).
      echo "$(grep -m 1 '^E: ' "$root.log" || tail -n 1 "$root.log") (all it said: $root.log)"
      rm -rf "$partial"
      exit 1
    fi
    mv "$partial" "$root"
  ) 9>"$root.lock"
}

# write_command NAME WORD...: FOLDER/wine-arm64/bin/NAME, a command that runs WORD... and its
# own arguments inside the root, in the folder it was started in where the root has it.
write_command() {
  name=$1
  shift
  {
    echo '#!/bin/sh'
    echo 'directory=$(pwd -P)'
    echo "case \$directory/ in '$folder'/*) ;; *) directory=/ ;; esac"
    echo "exec nsenter --root='$root' --wdns=\"\$directory\" $* \"\$@\""
  } >"$state/bin/$name.new" && chmod +x "$state/bin/$name.new" && mv "$state/bin/$name.new" "$state/bin/$name"
}

# lane_namespace: whether start made the lane's namespace; $unshare is then its unshare
# process's id, and $init that of its first process, whose end ends every process in it.
lane_namespace() {
  read -r unshare 2>/dev/null <"$state/namespace" || return 1
  # unshare's command names this folder, so that a stale id (one reused since) is never taken.
  case $(tr '\0' ' ' 2>/dev/null </proc/$unshare/cmdline) in
    "unshare "*" $folder "*) ;;
    *) return 1 ;;
  esac
  init=
  read -r init _ 2>/dev/null </proc/$unshare/task/$unshare/children
  [ -n "$init" ]
}

# enter INIT ACTION [ARGUMENT...]: this process becomes wine-run.sh's ACTION in the lane's
# namespace, in this folder. nsenter stays outside, the process that the caller waits for:
# its end (a harness that gives up on a program kills it) ends what it started inside.
enter() {
  init=$1
  shift
  exec nsenter --target="$init" --user --mount --pid --wdns="$PWD" \
    setpriv --pdeathsig KILL sh "${script%/*}/wine-run.sh" "$prefix" "$@"
}

end_lane_namespace() {
  lane_namespace || return 0
  kill -KILL "$init"
  tries=0
  while kill -0 "$init" 2>/dev/null && [ $tries -lt 500 ]; do tries=$((tries + 1)); sleep 0.01; done
  rm -f "$state/namespace"
}

if [ "$action" = namespace ]; then
  become_namespace "$@"
fi
if [ "$action" = inside ]; then
  # inside MOUNTS COMMAND... (this script's own, in the new namespaces): aarch64 programs
  # through qemu-aarch64-static, and with MOUNTS=wine the mounts Wine needs inside the root.
  mounts=$1
  shift
  root=$(readlink "$state/root" 2>/dev/null) || root=
  if [ "$(uname -m)" != aarch64 ]; then
    if ! mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null; then
      echo "this kernel ($(uname -r)) gives no binfmt_misc of its own to a user namespace (Linux 6.7 and later do)"
      exit 1
    fi
    # Debian's registration, but for the interpreter: the F flag opens it now, so that it
    # starts aarch64 programs inside the root too.
    magic_and_mask=$(sed -n 's/^:qemu-aarch64:M::\([^:]*:[^:]*\):.*/\1/p' /usr/lib/binfmt.d/qemu-aarch64.conf)
    echo ":qemu-aarch64:M::$magic_and_mask:$(command -v qemu-aarch64-static):F" >/proc/sys/fs/binfmt_misc/register || exit
  fi
  if [ "$mounts" = wine ]; then
    mount -t proc proc "$root/proc" &&
      mount --rbind /dev "$root/dev" &&
      mount -t tmpfs tmpfs "$root/tmp" &&
      mkdir -p "$root$folder" &&
      mount --bind "$folder" "$root$folder" || exit
  fi
  # The namespace's first process, whose end ends every process in it, ends with unshare's.
  exec setpriv --pdeathsig KILL "$@"
fi

case $action in
  check)
    why=$(cannot_run)
    if [ -z "$why" ] && ! why=$(in_namespace bare true); then
      why=${why:-"this machine gives no user namespaces"}
    fi
    [ -z "$why" ] || { echo "$why"; exit 1; }
    cache=${XDG_CACHE_HOME:-$HOME/.cache}/post-step-fixture
    root=$cache/wine-arm64-$(printf '%s' "$make_root_command" | sha256sum | cut -c 1-16)
    if ! why=$(make_root); then
      echo "could not make the arm64 root ($make_root_command): $why"
      exit 1
    fi
    mkdir -p "$state/bin" && ln -sfn "$root" "$state/root" || exit
    write_command wine "$wine"
    write_command wineboot "$wine" wineboot
    write_command wineserver "$wineserver"
    if ! version=$(in_namespace wine wine --version 2>&1); then
      echo "arm64 Wine does not start here: $version"
      exit 1
    fi
    say "$version, in $root"
    ;;
  start)
    end_lane_namespace
    rm -f "$state/ready"
    # The namespace's first process adopts every process whose parent has ended (Wine hands it
    # the programs it starts): it reaps them, or they would pile up for the whole run.
    sh "$script" "$folder" "$prefix" namespace wine sh -c ': >"$0" && exec perl -e "for (;;) { sleep 1 if wait == -1 }"' "$state/ready" \
      </dev/null >"$state/namespace.log" 2>&1 &
    namespace=$!
    until [ -e "$state/ready" ]; do
      kill -0 $namespace 2>/dev/null || { cat "$state/namespace.log" >&2; exit 1; }
      sleep 0.01
    done
    echo $namespace >"$state/namespace"
    lane_namespace && enter "$init" start
    ;;
  stop)
    if lane_namespace; then
      (enter "$init" stop)
    fi
    end_lane_namespace
    ;;
  exec | run | console)
    if lane_namespace; then
      enter "$init" "$action" "$@"
    fi
    # A namespace of its own, which ends once its wineserver has written what it keeps.
    become_namespace wine sh -c 'sh "$@"; status=$?; wineserver -w; exit $status' \
      sh "${script%/*}/wine-run.sh" "$prefix" "$action" "$@"
    ;;
  *)
    echo "usage: wine-arm64.sh FOLDER PREFIX check|start|stop|exec|run|console [PROGRAM ARGUMENT...]" >&2
    exit 2
    ;;
esac

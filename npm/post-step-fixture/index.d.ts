/** A mode the program knows; any other value of POST_FIXTURE_MODE is an unknown mode. */
export type Mode = 'custom' | 'sentinel' | 'empty' | 'fail';

/** What one run writes to its standard streams (UTF-8 text) and the status it exits with. */
export interface Outcome {
  readonly stdout: string;
  readonly stderr: string;
  readonly status: number;
}

/** The platform and processor whose program binaryPath() looks for, as in process.platform and process.arch. */
export interface Target {
  platform?: string;
  arch?: string;
}

/** The version of the program and of this package. */
export declare const version: string;
/** Overrides binaryPath(): the path of a program the host built itself. */
export declare const BINARY_VARIABLE: 'POST_STEP_FIXTURE_BINARY';
/** Picks the outcome. */
export declare const MODE_VARIABLE: 'POST_FIXTURE_MODE';
/** Asks for the seam record: the file to fill with standard input, trimmed. */
export declare const SEAM_OUT_VARIABLE: 'POST_FIXTURE_SEAM_OUT';
/** The mode when POST_FIXTURE_MODE is not set. */
export declare const DEFAULT_MODE: 'custom';
export declare const modes: {
  readonly custom: 'custom';
  readonly sentinel: 'sentinel';
  readonly empty: 'empty';
  readonly fail: 'fail';
};
export declare const messages: {
  /** Standard output in mode custom. */
  readonly custom: string;
  /** Standard output in mode sentinel. */
  readonly sentinel: string;
  /** Standard error in mode fail. */
  readonly fail: string;
  /** Standard error for an unknown mode, before the mode and a line feed. */
  readonly unknownModePrefix: string;
  /** Standard error when a message cannot be written, before `stdout: ` or `stderr: ` and the system's description. */
  readonly writeFailurePrefix: string;
};
export declare const exitStatus: {
  readonly success: 0;
  readonly unknownMode: 2;
  readonly fail: 3;
  readonly writeFailure: 101;
};

/**
 * What a run in MODE writes and how it ends; undefined stands for POST_FIXTURE_MODE not set. A lone
 * surrogate in MODE is U+FFFD in what the program prints, as Node hands it over.
 */
export declare function outcome(mode?: string): Outcome;

/**
 * The absolute path of the program (`.exe` on Windows): POST_STEP_FIXTURE_BINARY when it is set and
 * not empty (a relative path is taken from the current folder), otherwise the one in this platform's package (or TARGET's, for a program run through an emulator).
 * @throws PostStepFixtureError when there is no such program, POST_STEP_FIXTURE_BINARY names a file that is not
 * executable, or TARGET is not an object.
 */
export declare function binaryPath(target?: Target): string;

export declare class PostStepFixtureError extends Error {
  readonly code: 'POST_STEP_FIXTURE_NOT_INSTALLED' | 'POST_STEP_FIXTURE_UNSUPPORTED' | 'POST_STEP_FIXTURE_NO_FILE'
    | 'POST_STEP_FIXTURE_NOT_EXECUTABLE' | 'POST_STEP_FIXTURE_INVALID_TARGET';
}

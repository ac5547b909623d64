// The outcome texts a host expects, byte for byte as the README's table gives them. Written
// out apart from the program's own constants, so that a change to either side shows.
#pragma once

#include <string>

namespace expected {

// The dash is U+2014 EM DASH.
inline const std::string custom_message = "Plugin synced \xE2\x80\x94 run /reload-plugins\n";
inline const std::string sentinel_message = "!!update-message!!\n";
inline const std::string failure_message = "post-update fixture: simulated plugin-sync failure\n";
inline const std::string unknown_mode_prefix = "post-update fixture: unknown POST_FIXTURE_MODE=";
inline const std::string failed_printing_prefix = "post-update fixture: failed printing to ";

}  // namespace expected

#pragma once
// The web interface embedded into this program at build time.

#include "mirl/desktop/config/embedded_files.hpp"

namespace mirl::desktop::config {

const EmbeddedFileTable& embedded_web_files();

}  // namespace mirl::desktop::config

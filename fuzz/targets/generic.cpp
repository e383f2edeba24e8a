// SPDX-License-Identifier: MIT
// GENERIC.SYS, the text drop file.
#include "dropfile_text_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::run_dropfile_text(DropKind::generic, data, size);
}

// SPDX-License-Identifier: MIT
// DOOR32.SYS, the text drop file that names the board's descriptor.
#include "dropfile_text_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::run_dropfile_text(DropKind::door32, data, size);
}

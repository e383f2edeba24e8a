// DOS's file side on the host: names resolved case-insensitively from the
// working directory, opens and creates with DOS access and sharing modes,
// and host errors as DOS error codes. Inside pc/ only; the door goes
// through int 21h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc::dos::files {

// The working directory as an absolute host path.
const char* working_dir();
bool set_working_dir(const char* dir);

// Resolves a DOS-style name to a host path. Returns 0, or the DOS error:
// path_not_found when a directory on the way is missing (or the name is
// too long), file_not_found when only the last component is missing and
// for_create is off.
uint16_t resolve(const char* name, char* out, size_t n, bool for_create);

// Opens an existing file with a DOS open mode (access | sharing). Returns
// the host descriptor, or -1 with `error` the DOS error code.
int open_file(const char* host_path, uint8_t mode, uint16_t& error);

// Creates or truncates a file, read/write in compatibility mode. Bit 0 of
// the DOS attributes makes a new file read-only.
int create_file(const char* host_path, uint16_t attributes, uint16_t& error);

uint16_t error_from_errno(int e);

}  // namespace pc::dos::files

// What the transfer bridge asks of the file system besides the output file: what a path names, the folders
// of a target, and the path of a file beside the program.
#pragma once

#include <cstddef>

namespace file_system {

enum class PathKind { none, file, directory };

PathKind pathKind(const char* path);
// mkdir -p over the '/'-separated parts of path (at most 1023 bytes of it); a failure does not stop it. Returns
// the system's error number of the first folder that could not be made, other than one that is already there
// (0: none).
int recursiveMkdir(const char* path);
// Removes the folder if it is empty; the result is ignored.
void removeEmptyDir(const char* path);
// name in the program's own folder, into out; false when it does not fit or is not a file.
bool fileBesideProgram(const char* name, char* out, size_t capacity);

}  // namespace file_system

// The walk that opens the document and the output's folder: a path followed
// one component at a time from the working folder (or the root), each from
// the descriptor of the folder before it, so that a link in a shared folder
// is judged where it stands.
#pragma once

#include <sys/stat.h>

#include <cstddef>

// Whether a folder is sticky and world-writable, as /tmp is.
bool sticky_world_writable(const struct stat& folder);

// Walks path to its last component, following links only where the kernel's
// protected_symlinks rule would, whatever the machine's setting: in a sticky
// world-writable folder only a link of the runner's own or of the folder's
// owner is followed, even by root. A link in the last place is followed by
// the same rule. On success the last component's folder is open in *folder_fd
// (as a path where the system can, the caller closes it) and its name is in leaf; the name need not
// exist. A path that ends in a separator names a folder: false.
bool walk_to_last_component(const char* path, int* folder_fd, char* leaf, size_t leaf_size);

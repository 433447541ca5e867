// The one walk of a name typed into the form, for the document and the
// output alike: followed one component at a time from the working folder
// (or the root), each looked up in the folder opened before it, so that a
// link in a shared folder is judged where it stands and a folder renamed or
// replaced meanwhile is never mixed with the one looked in.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

// Whether a folder is sticky and world-writable, as /tmp is.
bool sticky_world_writable(const struct stat& folder);

// Walks the form's name (files/file_names.h) to its last component. Each
// typed component is looked up in the folder already open: its exact name,
// else a case variant (find_case_variant); a last component that matches
// nothing is a new file, named as typed. Links are followed only where the
// kernel's protected_symlinks rule would, whatever the machine's setting: in
// a sticky world-writable folder only a link of the runner's own or of the
// folder's owner is followed, even by root; a link's text names host files
// exactly. On success the last component's folder is open in *folder_fd
// (as a path where the system can, the caller closes it), its name is in
// leaf, and shown holds the name as a host path for messages: the components as found, links not
// followed ("SUB\README.TXT" may show as "Sub/ReadMe.TXT"). False for an
// empty name, a name that ends in a separator (a folder), a folder that
// cannot be reached, or a name that does not fit.
bool walk_form_name(const uint8_t* name, int* folder_fd, char* leaf, size_t leaf_size, char* shown,
                    size_t shown_size);

// The recursive folder copy of the HTML export's frames template.
// Thread-safety: callable from any thread (goes through the process's Env).
#pragma once

// Copies folder src recursively into dst (created with its parents, 0744).
// False (logged) at the first failure; entries already copied stay. Links are
// copied as files (their target's content), never followed as folders.
// Neither path may be null.
bool copy_dir(const char* src, const char* dst);

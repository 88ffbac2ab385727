// Whole-file reading for every data file, and the working folders.
#pragma once

#include <cstddef>

// Reads a whole file and appends a zero byte. A missing file, or anything that is not a
// readable regular file, ends the program with "ERROR: failed to open '%s', exiting" (exit
// code 1). size may be null.
char* file_load(const char* path, size_t* size = nullptr);

// As file_load, but returns null when the file cannot be opened or read.
char* file_try_load(const char* path, size_t* size = nullptr);

// As file_try_load, but a file of more than max_size bytes is not read either: null, with
// *too_large set and its size in *size.
char* file_try_load_limited(const char* path, size_t max_size, size_t* size, bool* too_large);

// Creates the folder when it does not exist; a failure is ignored.
void file_ensure_directory(const char* path);

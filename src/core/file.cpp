#include "core/file.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>

#include "core/log.h"

char* file_try_load(const char* path, size_t* size) {
    FILE* f = fopen(path, "rb");
    if (!f)
        return nullptr;
    fseek(f, 0, SEEK_END);
    long length = ftell(f);
    fseek(f, 0, SEEK_SET);
    if (length < 0)
        length = 0;
    char* data = static_cast<char*>(malloc((size_t)length + 1));
    if (!data)
        log_alloc_failure("file_load", __LINE__);
    size_t read = fread(data, 1, (size_t)length, f);
    fclose(f);
    data[read] = 0;
    if (size)
        *size = read;
    return data;
}

char* file_load(const char* path, size_t* size) {
    char* data = file_try_load(path, size);
    if (!data) {
        log_fatal("ERROR: failed to open '%s', exiting", path);
        exit(1);
    }
    return data;
}

void file_ensure_directory(const char* path) {
    DIR* dir = opendir(path);
    if (dir) {
        closedir(dir);
        return;
    }
    mkdir(path, 0777);
}

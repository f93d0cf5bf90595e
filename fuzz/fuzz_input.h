// The fuzz input as a file, since the readers read files.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

// Writes the bytes to this process's scratch file for `tag`; returns its name, or "" on failure.
inline std::string writeInput(const char* tag, const uint8_t* data, size_t size) {
    std::string name = "/tmp/bidgp_fuzz_" + std::string(tag) + "_" + std::to_string(getpid());
    FILE* f = fopen(name.c_str(), "wb");
    if (!f)
        return "";
    fwrite(data, 1, size, f);
    fclose(f);
    return name;
}

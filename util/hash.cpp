/*
 * Computes BLAKE3 digests of a byte string or of a regular file's content and writes the
 * BLAKE3_OUT_LEN bytes as lowercase hexadecimal, two characters per byte, high half first.
 */
#include "util/hash.hpp"

#include <array>

#include "blake3.h"
#include "platform/error.hpp"
#include "platform/fs.hpp"

namespace zorv::util {

namespace {

std::string to_hex(const uint8_t* bytes, std::size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(n * 2, '0');
    for (std::size_t i = 0; i < n; ++i) {
        // A byte 0xA5 gives "a5".
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0xf];
    }
    return out;
}

}  // namespace

std::string hash_bytes(std::string_view data) {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    blake3_hasher_update(&hasher, data.data(), data.size());
    uint8_t out[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&hasher, out, BLAKE3_OUT_LEN);
    return to_hex(out, BLAKE3_OUT_LEN);
}

std::string hash_file(const std::filesystem::path& path) {
    // A symbolic link is not followed: it is not a regular file.
    const platform::FileDescriptor f = platform::open_regular_file(path, platform::Links::no_follow);

    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    std::array<char, 64 * 1024> buf;
    while (true) {
        // The file is fed in 64 KiB pieces, so its size does not bound memory; a read of 0 bytes
        // ends the loop.
        const std::size_t n = platform::read_some(f, buf.data(), buf.size());
        if (n == 0) break;
        blake3_hasher_update(&hasher, buf.data(), n);
    }
    uint8_t out[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&hasher, out, BLAKE3_OUT_LEN);
    return to_hex(out, BLAKE3_OUT_LEN);
}

}  // namespace zorv::util

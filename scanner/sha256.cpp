/*
 * Computes SHA-256 through Windows' CNG (BCrypt) functions. It opens the algorithm provider, asks
 * it how large a hash object is, allocates that memory itself, creates the hash inside it, feeds
 * the input in bounded parts and finishes into a 32-byte buffer. CUniqueResource wrappers close
 * the provider and destroy the hash on every return path, and the hash is destroyed before the
 * vector that holds it. Any failing call yields an empty string rather than a partial digest.
 */
#include "scanner/sha256.h"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <vector>

#include "foundation/unique_resource.h"

namespace {

struct SAlgorithmProvider {
    using Value = BCRYPT_ALG_HANDLE;
    static Value Empty() { return nullptr; }
    static void Close(Value value) { BCryptCloseAlgorithmProvider(value, 0); }
};
struct SHashObject {
    using Value = BCRYPT_HASH_HANDLE;
    static Value Empty() { return nullptr; }
    static void Close(Value value) { BCryptDestroyHash(value); }
};

// NTSTATUS is signed: success and informational codes are zero or positive, while warnings and
// errors are negative, so only the sign is tested.
bool Succeeded(NTSTATUS status) {
    return status >= 0;
}

}  // namespace

std::string Sha256(const std::string& bytes) {
    CUniqueResource<SAlgorithmProvider> algorithm;
    if (!Succeeded(
            BCryptOpenAlgorithmProvider(algorithm.Put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
        return std::string();
    }
    // The hash object lives in memory of ours: Windows 7 allocates none itself.
    DWORD objectSize = 0;
    ULONG written = 0;
    if (!Succeeded(BCryptGetProperty(algorithm.Get(), BCRYPT_OBJECT_LENGTH,
                                     reinterpret_cast<PUCHAR>(&objectSize), sizeof(objectSize),
                                     &written, 0))) {
        return std::string();
    }
    std::vector<UCHAR> object(objectSize);
    // Declared after the memory it lives in, so destroyed before it.
    CUniqueResource<SHashObject> hash;
    if (!Succeeded(BCryptCreateHash(algorithm.Get(), hash.Put(), object.data(), objectSize, nullptr,
                                    0, 0))) {
        return std::string();
    }
    // BCryptHashData takes a ULONG's count of bytes: larger texts go in parts.
    constexpr size_t kMostAtOnce = size_t(1) << 30;
    const UCHAR* data = reinterpret_cast<const UCHAR*>(bytes.data());
    size_t left = bytes.size();
    // An empty input skips the loop entirely, and finishing still gives the 32-byte digest of no
    // data.
    while (left > 0) {
        ULONG part = ULONG(std::min(left, kMostAtOnce));
        // The const_cast is needed only because the API declares its input pointer non-const; the
        // bytes are read, not written.
        if (!Succeeded(BCryptHashData(hash.Get(), const_cast<PUCHAR>(data), part, 0))) {
            return std::string();
        }
        data += part;
        left -= part;
    }
    UCHAR digest[32];
    if (!Succeeded(BCryptFinishHash(hash.Get(), digest, sizeof(digest), 0))) {
        return std::string();
    }
    // The digest is returned as 32 raw bytes, not as hex, so it may contain zero bytes.
    return std::string(reinterpret_cast<const char*>(digest), sizeof(digest));
}

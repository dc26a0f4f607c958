#include "build_records.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "../host/files.h"
#include "lock_file.h"

namespace neocast::assets {
namespace {

// `bytes` into `stream` as 8-byte little-endian words; a tail shorter than a word, which only
// the last block has, padded with zeros.
void addWords(DigestStream& stream, std::string_view bytes) {
    std::size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + at, sizeof word);
        if constexpr (std::endian::native == std::endian::big) {
            word = __builtin_bswap64(word);
        }
        stream.add(word);
    }
    if (at < bytes.size()) {
        std::uint64_t word = 0;
        for (std::size_t k = 0; at + k < bytes.size(); ++k) {
            word |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + k]))
                    << (8 * k);
        }
        stream.add(word);
    }
}

} // namespace

Digest digestOfBytes(std::string_view bytes) {
    DigestStream stream(bytes.size());
    addWords(stream, bytes);
    return stream.finish();
}

bool digestOfFile(const fs::path& path, Digest& digest) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(path, ec))) {
        return false;
    }
    const std::uintmax_t size = fs::file_size(path, ec);
    std::string error;
    std::FILE* file = ec ? nullptr : host::openInput(path, error);
    if (file == nullptr) {
        return false;
    }
    // Blocks of whole words, so that only the last can end in a part of one.
    std::vector<char> block(std::size_t{1} << 20);
    DigestStream stream(size);
    std::uintmax_t read = 0;
    for (;;) {
        const std::size_t got = std::fread(block.data(), 1, block.size(), file);
        addWords(stream, std::string_view(block.data(), got));
        read += got;
        if (got < block.size()) {
            break;
        }
    }
    const bool failed = std::ferror(file) != 0;
    static_cast<void>(std::fclose(file));
    // A file that changed size while it was read is not the one recorded.
    if (failed || read != size) {
        return false;
    }
    digest = stream.finish();
    return true;
}

std::vector<RecordedFile> readRecord(const fs::path& record) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    std::error_code ec;
    if (!fs::is_regular_file(record, ec) || !host::readWholeFile(record, bytes, error)) {
        return {};
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::vector<RecordedFile> files;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        end = end == std::string_view::npos ? text.size() : end;
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.empty() || line.front() == '#') {
            continue;
        }
        RecordedFile file;
        file.digested =
            line.size() > 33 && line[32] == ' ' && digestFromHex(line.substr(0, 32), file.digest);
        const fs::path path =
            host::pathFromUtf8(std::string(file.digested ? line.substr(33) : line));
        file.path = path.is_absolute() ? path : record.parent_path() / path;
        files.push_back(std::move(file));
    }
    return files;
}

std::string recordText(const fs::path& record, std::string_view header,
                       const std::vector<RecordedFile>& files) {
    std::error_code ec;
    const fs::path parent = record.parent_path();
    const fs::path folder =
        fs::absolute(parent.empty() ? fs::path(".") : parent, ec).lexically_normal();
    std::string text(header);
    for (const RecordedFile& file : files) {
        const fs::path absolute = fs::absolute(file.path, ec).lexically_normal();
        const fs::path relative = absolute.lexically_relative(folder);
        if (file.digested) {
            char hex[32];
            text.append(hex, hexOfDigest(file.digest, hex));
            text += ' ';
        }
        text += host::utf8(relative.empty() ? absolute : relative);
        text += '\n';
    }
    return text;
}

} // namespace neocast::assets

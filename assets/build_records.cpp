/*
 * Digests bytes held in memory or in a file by one word rule, and turns the list of files a build
 * made into record text and back. Both digests start from the byte count and feed the same word
 * helper, so a file and an equal buffer agree. Relative paths are written from the record's folder
 * and joined to that folder when read, so the folder can be moved as a whole.
 */
#include "build_records.h"

#include <algorithm>
#include <bit>
#include <cstdint>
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
        // memcpy takes the bytes in the machine's own order, so a big-endian machine swaps them to
        // get the same word.
        if constexpr (std::endian::native == std::endian::big) {
            word = __builtin_bswap64(word);
        }
        stream.add(word);
    }
    // Of 11 bytes, the last 3 land in bits 0-7, 8-15 and 16-23 of a second word.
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
    std::string error;
    host::InputFile file;
    // symlink_status looks at the link itself, so a link to a regular file is refused; a missing
    // path is refused too.
    if (!fs::is_regular_file(fs::symlink_status(path, ec)) || !file.open(path, error)) {
        return false;
    }
    // Blocks of whole words, so that only the last can end in a part of one. A file cut while it
    // is read fails the read, so the digest is of the bytes it held when it was opened.
    std::vector<std::uint8_t> block(std::size_t{1} << 20);
    DigestStream stream(file.size());
    for (std::uint64_t at = 0; at < file.size(); at += block.size()) {
        const auto count =
            static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), file.size() - at));
        if (!file.read(at, count, block.data(), error)) {
            return false;
        }
        addWords(stream, std::string_view(reinterpret_cast<const char*>(block.data()), count));
    }
    // Set only once the whole file is read: a failed read leaves the caller's digest as it was. An
    // empty file skips the loop and gets the digest of no bytes.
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
        // A last line without a newline ends at the text's end; `at` then passes the end and the
        // loop stops.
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
        // Digits fill 0-31, the space is at 32 and the path starts at 33, so a digested line has
        // at least 34 characters. A line that does not fit this is taken whole as a path.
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
    // A record named without a folder has an empty parent, which stands for the current folder.
    // Both sides are made absolute and normal because lexically_relative compares the text of
    // paths, not the disk.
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

/*
 * Builds a cabinet that holds one folder of stored, uncompressed data from the given members and
 * returns its bytes. The members' contents are joined into one stream and split into 32768-byte
 * blocks. Each member's entry records its size and its offset in that stream. The header, the
 * single folder entry, the file entries and the data blocks follow one another in that order, and
 * the header and the folder entry point forward to the file entries and the first block.
 */
#pragma once
// Builds small uncompressed cabinets byte by byte, so tests control every member name.

#include <QByteArray>
#include <QList>
#include <QtEndian>

#include <cstdint>

struct TTestMember {
    QByteArray Name; // stored as given: "\" separators, any bytes
    QByteArray Data;
    std::uint16_t Attributes = 0x20; // 0x80 marks a UTF-8 name, 0x01 a write-protected file
};

inline QByteArray BuildStoredCabinet(const QList<TTestMember>& members) {
    const auto u16 = [](QByteArray& out, std::uint16_t v) {
        char b[2];
        qToLittleEndian(v, b);
        out.append(b, 2);
    };
    const auto u32 = [](QByteArray& out, std::uint32_t v) {
        char b[4];
        qToLittleEndian(v, b);
        out.append(b, 4);
    };
    QByteArray data;
    for (const TTestMember& m : members)
        data += m.Data;
    constexpr int BlockSize = 32768;
    // Rounds up: 32769 bytes of data give 2 blocks, and no data at all gives 0 blocks.
    const int blocks = static_cast<int>((data.size() + BlockSize - 1) / BlockSize);

    QByteArray files;
    std::uint32_t offset = 0;
    for (const TTestMember& m : members) {
        u32(files, static_cast<std::uint32_t>(m.Data.size()));
        u32(files, offset);
        u16(files, 0);      // folder
        u16(files, 0x3A21); // date
        u16(files, 0);      // time
        u16(files, m.Attributes);
        files += m.Name;
        files += '\0';
        offset += static_cast<std::uint32_t>(m.Data.size());
    }
    const std::uint32_t headerSize = 36, folderSize = 8;
    // The header and the folder entry are fixed at 36 and 8 bytes, so the file entries start at
    // 44. One 5-byte member named a.txt adds a 22-byte entry, which puts the first block at 66 and
    // the total size at 66 plus 13.
    const std::uint32_t filesOffset = headerSize + folderSize;
    const std::uint32_t dataOffset = filesOffset + static_cast<std::uint32_t>(files.size());

    QByteArray blocksBytes;
    for (int i = 0; i < blocks; ++i) {
        const QByteArray chunk = data.mid(qsizetype(i) * BlockSize, BlockSize);
        u32(blocksBytes, 0); // no checksum
        // For stored data the compressed and uncompressed sizes are the same.
        u16(blocksBytes, static_cast<std::uint16_t>(chunk.size()));
        u16(blocksBytes, static_cast<std::uint16_t>(chunk.size()));
        blocksBytes += chunk;
    }

    QByteArray cab;
    cab += "MSCF";
    u32(cab, 0);
    u32(cab, dataOffset + static_cast<std::uint32_t>(blocksBytes.size()));
    u32(cab, 0);
    u32(cab, filesOffset);
    u32(cab, 0);
    cab += char(3);
    cab += char(1);
    u16(cab, 1); // folders
    u16(cab, static_cast<std::uint16_t>(members.size()));
    u16(cab, 0); // flags
    u16(cab, 0x1234);
    u16(cab, 0);
    u32(cab, dataOffset); // folder: first data block
    u16(cab, static_cast<std::uint16_t>(blocks));
    u16(cab, 0); // stored
    cab += files;
    cab += blocksBytes;
    return cab;
}

#include "platform/lnk.h"

#include "platform/paths.h"

#include <QByteArrayView>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <QtEndian>
#include <exception>
#include <utility>

namespace corvane {

namespace {

// ---------------------------------------------------------------------------------------
// Format constants (names as in the published format description)

constexpr quint32 HEADER_SIZE = 0x4C;
constexpr char LINK_CLSID[16] = {'\x01', '\x14', '\x02', '\x00', '\x00', '\x00', '\x00', '\x00',
                                 '\xC0', '\x00', '\x00', '\x00', '\x00', '\x00', '\x00', '\x46'};

enum LinkFlag : quint32 {
    HasLinkTargetIDList = 0x1,
    HasLinkInfo = 0x2,
    HasName = 0x4,
    HasRelativePath = 0x8,
    HasWorkingDir = 0x10,
    HasArguments = 0x20,
    HasIconLocation = 0x40,
    IsUnicode = 0x80,
    ForceNoLinkInfo = 0x100,
};

// The optional strings after the link info, in file order, each present when its flag is.
constexpr std::pair<LinkFlag, QString ShellLink::*> STRING_DATA[] = {
    {HasName, &ShellLink::description},           {HasRelativePath, &ShellLink::relative_path},
    {HasWorkingDir, &ShellLink::working_dir},     {HasArguments, &ShellLink::arguments},
    {HasIconLocation, &ShellLink::icon_location},
};

constexpr quint32 FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr quint32 FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr quint32 SW_SHOWNORMAL = 1;

enum LinkInfoFlag : quint32 {
    VolumeIDAndLocalBasePath = 0x1,
    CommonNetworkRelativeLinkAndPathSuffix = 0x2,
};
constexpr quint32 LINK_INFO_HEADER_SIZE = 0x1C;
constexpr quint32 LINK_INFO_HEADER_SIZE_UNICODE = 0x24; // adds the two Unicode offsets
constexpr quint32 VOLUME_ID_HEADER_SIZE = 0x10;
constexpr quint32 DRIVE_FIXED = 3;
constexpr quint32 NETWORK_LINK_HEADER_SIZE = 0x14;
constexpr quint32 NETWORK_LINK_HEADER_SIZE_UNICODE = 0x1C;
constexpr quint32 ValidNetType = 0x2;
constexpr quint32 WNNC_NET_LANMAN = 0x00020000;

constexpr quint32 ENVIRONMENT_VARIABLE_DATA_BLOCK = 0xA0000001;
constexpr quint32 VISTA_AND_ABOVE_ID_LIST_DATA_BLOCK = 0xA000000C;
constexpr qsizetype ENVIRONMENT_TARGET_ANSI_BYTES = 260;
constexpr qsizetype ENVIRONMENT_TARGET_UNICODE_BYTES = 520;

// Shell items of the item ID list. Their class type byte: 0x1F root folder (a CLSID),
// 0x2X volume ("C:\"), 0x3X file entry (bit 0x01 folder, 0x02 file, 0x04 Unicode name),
// 0x4X network location ("\\server", "\\server\share").
constexpr quint8 ROOT_FOLDER_ITEM = 0x1F;
constexpr quint8 SORT_INDEX_MY_COMPUTER = 0x50;
constexpr char CLSID_MY_COMPUTER[16] = {'\xE0', '\x4F', '\xD0', '\x20', '\xEA', '\x3A',
                                        '\x69', '\x10', '\xA2', '\xD8', '\x08', '\x00',
                                        '\x2B', '\x30', '\x30', '\x9D'};
constexpr quint8 VOLUME_ITEM = 0x2F;
constexpr quint16 VOLUME_ITEM_SIZE = 0x19;
constexpr quint8 FILE_ENTRY_DIRECTORY = 0x31;
constexpr quint8 FILE_ENTRY_FILE = 0x32;
constexpr quint8 FILE_ENTRY_UNICODE = 0x04;
constexpr qsizetype FILE_ENTRY_NAME_OFFSET = 14;
constexpr quint32 FILE_ENTRY_EXTENSION_SIGNATURE = 0xBEEF0004;
constexpr quint16 FILE_ENTRY_EXTENSION_VERSION = 9; // what Windows 8 and later write

// Where the long name starts inside a file-entry extension block, by block version.
qsizetype long_name_offset(quint16 version)
{
    if (version >= 9)
        return 46;
    if (version >= 8)
        return 42;
    if (version >= 7)
        return 38;
    if (version >= 3)
        return 20;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Text encodings

// Windows-1252 bytes 0x80..0x9F; the rest of the code page coincides with Latin-1.
constexpr char16_t CP1252_HIGH[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Strings in the system code page: we cannot know the writer's, so take the Western one
// (the usual default). Stops at the first NUL: some writers count the terminator.
QString decode_ansi(QByteArrayView bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b == 0)
            break;
        out.append(QChar(b >= 0x80 && b < 0xA0 ? CP1252_HIGH[b - 0x80] : char16_t(b)));
    }
    return out;
}

// UTF-16LE from unaligned bytes, up to the first NUL.
QString decode_utf16(QByteArrayView bytes)
{
    QString out;
    out.reserve(bytes.size() / 2);
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t unit = qFromLittleEndian<quint16>(bytes.data() + i);
        if (unit == 0)
            break;
        out.append(QChar(unit));
    }
    return out;
}

bool is_plain_ascii(const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Reading

struct FormatError {
    QString reason;
};

[[noreturn]] void fail(const QString &reason) { throw FormatError{reason}; }

// Little-endian reads over one part of the file. A read past the end of the part fails the
// parse with "truncated {part}"; nothing is ever read outside the bytes it was given.
class ByteReader {
public:
    ByteReader(QByteArrayView bytes, const char *part) : bytes_(bytes), part_(part) {}

    qsizetype size() const { return bytes_.size(); }
    qsizetype pos() const { return pos_; }
    qsizetype remaining() const { return bytes_.size() - pos_; }
    void set_part(const char *part) { part_ = part; }

    void seek(qsizetype pos)
    {
        if (pos < 0 || pos > size())
            truncated(part_);
        pos_ = pos;
    }
    void skip(qsizetype n) { raw(n); }

    quint8 u8() { return static_cast<quint8>(raw(1)[0]); }
    quint16 u16() { return qFromLittleEndian<quint16>(raw(2).data()); }
    quint32 u32() { return qFromLittleEndian<quint32>(raw(4).data()); }
    // Structures start with their own size: look at it before taking the structure.
    quint16 peek_u16() const { return ByteReader(*this).u16(); }
    quint32 peek_u32() const { return ByteReader(*this).u32(); }

    QByteArrayView raw(qsizetype n)
    {
        if (n < 0 || n > remaining())
            truncated(part_);
        const QByteArrayView out = bytes_.sliced(pos_, n);
        pos_ += n;
        return out;
    }
    // The next n bytes as a reader of their own; too few left is a truncated `part`.
    ByteReader take(qsizetype n, const char *part)
    {
        if (n < 0 || n > remaining())
            truncated(part);
        return ByteReader(raw(n), part);
    }
    // The bytes from `offset` to the end, without moving.
    ByteReader from(qsizetype offset, const char *part) const
    {
        if (offset < 0 || offset > size())
            truncated(part);
        return ByteReader(bytes_.sliced(offset), part);
    }

    // NUL-terminated strings; a missing terminator is a truncation.
    QString ansi_z()
    {
        const qsizetype end = bytes_.indexOf('\0', pos_);
        if (end < 0)
            truncated(part_);
        return decode_ansi(raw(end - pos_ + 1));
    }
    QString utf16_z()
    {
        qsizetype end = pos_;
        while (end + 1 < size() && (bytes_[end] != 0 || bytes_[end + 1] != 0))
            end += 2;
        if (end + 1 >= size())
            truncated(part_);
        return decode_utf16(raw(end - pos_ + 2));
    }

private:
    [[noreturn]] static void truncated(const char *part)
    {
        fail(QStringLiteral("truncated ") + QLatin1String(part));
    }

    QByteArrayView bytes_;
    const char *part_;
    qsizetype pos_ = 0;
};

QString join_windows(const QString &base, const QString &rest)
{
    if (rest.isEmpty())
        return base;
    if (base.endsWith(QLatin1Char('\\')) || base.endsWith(QLatin1Char('/')))
        return base + rest;
    return base + QLatin1Char('\\') + rest;
}

// --- Item ID list

// Calls `visit` with each item of an ID list (a reader over the whole item, size field
// included) up to the terminal ID. Framing errors throw; `visit` returns false to stop.
template <typename Visit> void walk_id_list(QByteArrayView list, Visit &&visit)
{
    ByteReader r(list, "item ID list");
    for (;;) {
        const quint16 size = r.peek_u16();
        if (size == 0)
            return;
        if (size < 3)
            fail(QStringLiteral("bad item ID size"));
        ByteReader item = r.take(size, "shell item");
        item.skip(2);
        if (!visit(item))
            return;
    }
}

std::optional<QString> file_entry_long_name(const ByteReader &item, qsizetype offset)
{
    try {
        ByteReader rest = item.from(offset, "file entry extension");
        ByteReader block = rest.take(rest.peek_u16(), "file entry extension");
        block.skip(2);
        const qsizetype name_at = long_name_offset(block.u16());
        if (block.u32() != FILE_ENTRY_EXTENSION_SIGNATURE || name_at == 0)
            return std::nullopt;
        block.seek(name_at);
        const QString name = block.utf16_z();
        if (!name.isEmpty())
            return name;
    } catch (const FormatError &) {
        // not an extension block after all: the primary name stands
    }
    return std::nullopt;
}

// A file entry's name: the long name of its extension block, else its primary name (the
// 8.3 name for items Windows wrote, the full name for simple items).
QString file_entry_name(ByteReader item, quint8 type)
{
    item.seek(FILE_ENTRY_NAME_OFFSET);
    const QString primary = (type & FILE_ENTRY_UNICODE) ? item.utf16_z() : item.ansi_z();
    // The extension block follows the primary name at an even offset; the item's last two
    // bytes repeat that offset.
    const qsizetype after_name = item.pos() + (item.pos() & 1);
    item.seek(item.size() - 2);
    const qsizetype trailer = item.u16();
    for (qsizetype offset : {after_name, trailer}) {
        if (offset >= FILE_ENTRY_NAME_OFFSET) {
            if (auto name = file_entry_long_name(item, offset))
                return *name;
        }
    }
    return primary;
}

struct IdListTarget {
    QString path;
    bool is_dir = false;
};

bool is_drive_name(const QString &name)
{
    return (name.size() == 2 || (name.size() == 3 && name[2] == QLatin1Char('\\'))) &&
           name[0].unicode() < 0x80 && name[0].isLetter() && name[1] == QLatin1Char(':');
}

// Rebuilds a file-system path from the items: a volume or a network share starts it, file
// entries extend it. Any other kind of item (a virtual folder, a library, an archive) names
// something that is not a plain path here, and so does a list without a volume or share.
std::optional<IdListTarget> path_from_id_list(QByteArrayView list)
{
    QString base;
    QStringList names;
    bool is_dir = false;
    bool understood = true;
    const auto give_up = [&] {
        understood = false;
        return false;
    };
    try {
        walk_id_list(list, [&](ByteReader item) {
            const quint8 type = item.u8();
            switch (type & 0x70) {
            case 0x10: // root folder: My Computer, Network, ...
                return true;
            case 0x20: { // volume
                const QString drive = item.ansi_z();
                if (!is_drive_name(drive))
                    return give_up();
                base = drive.left(2) + QLatin1Char('\\');
                names.clear();
                is_dir = true;
                return true;
            }
            case 0x30: // file entry
                if (base.isEmpty())
                    return give_up();
                names.append(file_entry_name(item, type));
                is_dir = (type & 0x01) != 0;
                return true;
            case 0x40: { // network location: entire network, domain, server, share
                item.skip(2);
                const QString location = item.ansi_z();
                if (location.startsWith(QLatin1String("\\\\"))) {
                    base = location;
                    names.clear();
                    is_dir = true;
                }
                return true;
            }
            default:
                return give_up();
            }
        });
    } catch (const FormatError &) {
        return std::nullopt;
    }
    if (!understood || base.isEmpty())
        return std::nullopt;
    return IdListTarget{join_windows(base, names.join(QLatin1Char('\\'))), is_dir};
}

// --- Link info

quint32 read_volume_id(ByteReader volume)
{
    const quint32 size = volume.peek_u32();
    if (size <= VOLUME_ID_HEADER_SIZE)
        fail(QStringLiteral("bad volume ID size"));
    ByteReader body = volume.take(size, "volume ID");
    body.skip(4);
    return body.u32(); // drive type
}

struct NetworkName {
    QString text;
    bool code_page = false;
};

NetworkName read_network_link(ByteReader link)
{
    const quint32 size = link.peek_u32();
    if (size < NETWORK_LINK_HEADER_SIZE)
        fail(QStringLiteral("bad network link size"));
    ByteReader r = link.take(size, "network link");
    r.seek(8);
    const quint32 net_name_offset = r.u32();
    r.skip(8); // device name offset, network provider type
    quint32 net_name_offset_unicode = 0;
    if (net_name_offset > NETWORK_LINK_HEADER_SIZE)
        net_name_offset_unicode = r.u32();
    const quint32 offset = net_name_offset_unicode ? net_name_offset_unicode : net_name_offset;
    if (offset < NETWORK_LINK_HEADER_SIZE)
        fail(QStringLiteral("bad network link offset"));
    ByteReader name = r.from(offset, "network name");
    if (net_name_offset_unicode)
        return {name.utf16_z(), false};
    return {name.ansi_z(), true};
}

struct LinkInfoPaths {
    QString local;
    QString network;
    quint32 drive_type = 0;
    // The path was stored only in the writer's code page, and holds characters that code
    // page may have garbled ('?' stands for characters it lacked).
    bool local_lossy = false;
    bool network_lossy = false;
};

// Code-page text we cannot trust: bytes above 0x7F decode by a guess of the code page, and
// '?' (never part of a Windows path) is what the writer put for characters it lacked.
bool lossy_code_page_text(const QString &decoded)
{
    for (QChar c : decoded)
        if (c.unicode() >= 0x80 || c == QLatin1Char('?'))
            return true;
    return false;
}

LinkInfoPaths read_link_info(ByteReader &file)
{
    const quint32 size = file.peek_u32();
    ByteReader info = file.take(size, "link info");
    info.skip(4);
    const quint32 header_size = info.u32();
    const quint32 flags = info.u32();
    const quint32 volume_id_offset = info.u32();
    const quint32 local_base_path_offset = info.u32();
    const quint32 network_link_offset = info.u32();
    const quint32 suffix_offset = info.u32();
    quint32 local_base_path_offset_unicode = 0;
    quint32 suffix_offset_unicode = 0;
    if (header_size < LINK_INFO_HEADER_SIZE || header_size > size)
        fail(QStringLiteral("bad link info header size"));
    if (header_size >= LINK_INFO_HEADER_SIZE_UNICODE) {
        local_base_path_offset_unicode = info.u32();
        suffix_offset_unicode = info.u32();
    }
    // Every part lies after the header and inside the structure.
    const auto part = [&](quint32 offset, const char *name) {
        if (offset < header_size)
            fail(QStringLiteral("bad link info offset"));
        return info.from(offset, name);
    };
    bool lossy = false;
    const auto text = [&](quint32 offset, quint32 offset_unicode, const char *name) {
        if (offset_unicode != 0)
            return part(offset_unicode, name).utf16_z();
        const QString decoded = part(offset, name).ansi_z();
        lossy = lossy || lossy_code_page_text(decoded);
        return decoded;
    };

    LinkInfoPaths out;
    QString local_base_path;
    QString net_name;
    bool local_lossy = false;
    bool net_lossy = false;
    if (flags & VolumeIDAndLocalBasePath) {
        out.drive_type = read_volume_id(part(volume_id_offset, "volume ID"));
        local_base_path =
            text(local_base_path_offset, local_base_path_offset_unicode, "local base path");
        local_lossy = std::exchange(lossy, false);
    }
    if (flags & CommonNetworkRelativeLinkAndPathSuffix) {
        NetworkName name = read_network_link(part(network_link_offset, "network link"));
        net_name = name.text;
        net_lossy = name.code_page && lossy_code_page_text(net_name);
    }
    const QString suffix = (suffix_offset || suffix_offset_unicode)
                               ? text(suffix_offset, suffix_offset_unicode, "common path suffix")
                               : QString();
    if (flags & VolumeIDAndLocalBasePath) {
        out.local = join_windows(local_base_path, suffix);
        out.local_lossy = local_lossy || lossy;
    }
    if (flags & CommonNetworkRelativeLinkAndPathSuffix) {
        out.network = join_windows(net_name, suffix);
        out.network_lossy = net_lossy || lossy;
    }
    return out;
}

// Whether `exact` (from the ID list) can be what the code-page text `lossy` spells: a drive
// or UNC path, with neither doubt of its own nor a different beginning.
bool agrees_with_lossy(const QString &exact, const QString &lossy)
{
    const bool plain = (exact.size() >= 3 && is_drive_name(exact.left(3))) ||
                       exact.startsWith(QLatin1String("\\\\"));
    if (!plain || exact.contains(QLatin1Char('?')))
        return false;
    qsizetype sure = 0;
    while (sure < lossy.size() && lossy[sure].unicode() < 0x80 && lossy[sure] != QLatin1Char('?'))
        ++sure;
    return exact.size() > sure && QStringView(exact).left(sure).compare(
                                      QStringView(lossy).left(sure), Qt::CaseInsensitive) == 0;
}

// --- Extra data

QString read_environment_target(ByteReader &block)
{
    if (block.remaining() < ENVIRONMENT_TARGET_ANSI_BYTES + ENVIRONMENT_TARGET_UNICODE_BYTES)
        fail(QStringLiteral("bad environment block size"));
    const QString ansi = decode_ansi(block.raw(ENVIRONMENT_TARGET_ANSI_BYTES));
    const QString unicode = decode_utf16(block.raw(ENVIRONMENT_TARGET_UNICODE_BYTES));
    return unicode.isEmpty() ? ansi : unicode;
}

QString read_string_data(ByteReader &file, bool unicode)
{
    const quint16 count = file.u16();
    return unicode ? decode_utf16(file.raw(qsizetype(count) * 2)) : decode_ansi(file.raw(count));
}

ShellLink parse(QByteArrayView bytes)
{
    if (bytes.size() > MAX_SHELL_LINK_BYTES)
        fail(QStringLiteral("file larger than 1 MiB"));
    ByteReader file(bytes, "header");
    ByteReader header = file.take(HEADER_SIZE, "header");
    if (header.u32() != HEADER_SIZE || header.raw(16) != QByteArrayView(LINK_CLSID, 16))
        fail(QStringLiteral("not a shell link"));
    const quint32 flags = header.u32();
    const quint32 attributes = header.u32();
    header.skip(3 * 8 + 4); // creation, access and write times, file size
    ShellLink link;
    link.icon_index = static_cast<qint32>(header.u32());

    std::optional<IdListTarget> from_ids;
    if (flags & HasLinkTargetIDList) {
        file.set_part("item ID list");
        const QByteArrayView list = file.raw(file.u16());
        walk_id_list(list, [](const ByteReader &) { return true; });
        from_ids = path_from_id_list(list);
    }
    LinkInfoPaths info;
    if (flags & HasLinkInfo) {
        file.set_part("link info");
        info = read_link_info(file);
    }
    if (flags & ForceNoLinkInfo)
        info = LinkInfoPaths{};

    file.set_part("string data");
    for (const auto &[flag, field] : STRING_DATA) {
        if (flags & flag)
            link.*field = read_string_data(file, flags & IsUnicode);
    }

    QString environment_target;
    file.set_part("extra data");
    for (;;) {
        const quint32 size = file.peek_u32();
        if (size < 4)
            break; // terminal block
        if (size < 8)
            fail(QStringLiteral("bad extra data block size"));
        ByteReader block = file.take(size, "extra data block");
        block.skip(4);
        const quint32 signature = block.u32();
        if (signature == ENVIRONMENT_VARIABLE_DATA_BLOCK)
            environment_target = read_environment_target(block);
        else if (signature == VISTA_AND_ABOVE_ID_LIST_DATA_BLOCK && !from_ids)
            from_ids = path_from_id_list(block.raw(block.remaining()));
    }

    link.sources.local_path = info.local;
    link.sources.network_path = info.network;
    link.sources.drive_type = info.drive_type;
    link.sources.id_list_path = from_ids ? from_ids->path : QString();
    link.sources.environment_path = environment_target;
    for (const QString *candidate :
         {&info.local, &info.network, &link.sources.id_list_path, &environment_target}) {
        if (!candidate->isEmpty()) {
            link.target = *candidate;
            break;
        }
    }
    // A path kept only in a code page we can only guess: Windows resolves such a link through
    // its ID list, whose names are Unicode. Take that path when it is the same place spelt
    // right: a plain drive or UNC path that agrees up to the first doubtful character. (An
    // ID list that only spells the same path in other letter case adds nothing.)
    const bool lossy = (link.target == info.local && info.local_lossy) ||
                       (link.target == info.network && info.network_lossy);
    if (lossy && !link.target.isEmpty() && from_ids &&
        agrees_with_lossy(from_ids->path, link.target) &&
        from_ids->path.compare(link.target, Qt::CaseInsensitive) != 0)
        link.target = from_ids->path;
    link.target_is_dir = (attributes & FILE_ATTRIBUTE_DIRECTORY) ||
                         (attributes == 0 && from_ids && from_ids->is_dir);
    return link;
}

// ---------------------------------------------------------------------------------------
// Writing

class ByteWriter {
public:
    qsizetype size() const { return bytes_.size(); }
    const QByteArray &bytes() const { return bytes_; }

    void u8(quint8 v) { bytes_.append(char(v)); }
    void u16(quint16 v) { append_le(v); }
    void u32(quint32 v) { append_le(v); }
    void raw(QByteArrayView v) { bytes_.append(v); }
    void zeros(qsizetype n) { bytes_.append(n, '\0'); }
    void align2() { zeros(size() & 1); }

    // Code-page text: plain ASCII, anything else as '?', as Windows writes characters that
    // its code page lacks. The Unicode form next to it carries the real name.
    void ansi_z(const QString &text)
    {
        for (QChar c : text)
            u8(c.unicode() < 0x80 ? quint8(c.unicode()) : quint8('?'));
        u8(0);
    }
    void utf16(const QString &text)
    {
        for (QChar c : text)
            u16(c.unicode());
    }
    void utf16_z(const QString &text)
    {
        utf16(text);
        u16(0);
    }

    void put_u16(qsizetype at, quint16 v) { qToLittleEndian(v, bytes_.data() + at); }
    void put_u32(qsizetype at, quint32 v) { qToLittleEndian(v, bytes_.data() + at); }

private:
    template <typename T> void append_le(T v)
    {
        char buf[sizeof(T)];
        qToLittleEndian(v, buf);
        bytes_.append(buf, sizeof(T));
    }

    QByteArray bytes_;
};

quint16 checked_u16(qsizetype value, const char *what)
{
    if (value < 0 || value > 0xFFFF)
        fail(QLatin1String(what) + QStringLiteral(" too long"));
    return quint16(value);
}

enum class TargetKind { None, Drive, Unc, Native };

struct TargetParts {
    TargetKind kind = TargetKind::None;
    QString path;      // normalised
    QString share;     // \\server\share of a UNC path
    QString suffix;    // the rest of a UNC path after the share
    QStringList names; // components after the drive root
};

TargetParts split_target(const QString &target)
{
    TargetParts t;
    if (target.isEmpty())
        return t;
    t.path = normalize_path(target);
    const QString root = path_root(t.path);
    if (path_style(t.path) == PathStyle::Posix) {
        if (root != QLatin1String("/"))
            fail(QStringLiteral("target is not an absolute path"));
        t.kind = TargetKind::Native;
    } else if (is_unc_path(t.path)) {
        if (root.count(QLatin1Char('\\')) != 3 || root.endsWith(QLatin1Char('\\')))
            fail(QStringLiteral("target names no share"));
        t.kind = TargetKind::Unc;
        t.share = root;
        t.suffix = t.path.mid(root.size() + 1);
    } else {
        if (root.size() != 3)
            fail(QStringLiteral("target is not an absolute path"));
        t.kind = TargetKind::Drive;
        t.names = path_components(t.path);
    }
    return t;
}

// A file entry as Windows writes it: primary name (ASCII, else flagged UTF-16) and the
// extension block with the long name. Times, size and file reference are left zero: they
// describe the target's state, which the shell refreshes when it resolves the link.
QByteArray file_entry_item(const QString &name, bool is_dir)
{
    const bool ascii = is_plain_ascii(name);
    ByteWriter w;
    w.u16(0); // item size, set below
    w.u8((is_dir ? FILE_ENTRY_DIRECTORY : FILE_ENTRY_FILE) | (ascii ? 0 : FILE_ENTRY_UNICODE));
    w.u8(0);
    w.u32(0); // file size
    w.u32(0); // modification time (FAT date and time)
    w.u16(is_dir ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE);
    if (ascii)
        w.ansi_z(name);
    else
        w.utf16_z(name);
    w.align2();

    const qsizetype extension = w.size();
    w.u16(0); // block size, set below
    w.u16(FILE_ENTRY_EXTENSION_VERSION);
    w.u32(FILE_ENTRY_EXTENSION_SIGNATURE);
    w.u32(0); // creation time
    w.u32(0); // access time
    const qsizetype name_offset = long_name_offset(FILE_ENTRY_EXTENSION_VERSION);
    w.u16(quint16(name_offset));
    w.zeros(extension + name_offset - w.size()); // file reference, no localised name
    w.utf16_z(name);
    w.u16(quint16(extension)); // offset of the first extension block
    w.put_u16(extension, checked_u16(w.size() - extension, "file name"));
    w.put_u16(0, checked_u16(w.size(), "file name"));
    return w.bytes();
}

// My Computer, the drive, then one file entry per component. Without the ID list the link
// still works through its link info, so a path too long for one is written without it.
QByteArray build_id_list(const TargetParts &t, bool is_dir)
{
    ByteWriter w;
    w.u16(0); // list size, set below
    w.u16(0x14);
    w.u8(ROOT_FOLDER_ITEM);
    w.u8(SORT_INDEX_MY_COMPUTER);
    w.raw(QByteArrayView(CLSID_MY_COMPUTER, 16));

    const qsizetype volume = w.size();
    w.u16(VOLUME_ITEM_SIZE);
    w.u8(VOLUME_ITEM);
    w.ansi_z(t.path.left(3));
    w.zeros(VOLUME_ITEM_SIZE - (w.size() - volume));

    for (qsizetype i = 0; i < t.names.size(); ++i) {
        const bool folder = i + 1 < t.names.size() || is_dir;
        w.raw(file_entry_item(t.names[i], folder));
    }
    w.u16(0); // terminal ID
    if (w.size() - 2 > 0xFFFF)
        return {};
    w.put_u16(0, quint16(w.size() - 2));
    return w.bytes();
}

QByteArray build_network_link(const QString &share, bool unicode)
{
    ByteWriter w;
    w.zeros(unicode ? NETWORK_LINK_HEADER_SIZE_UNICODE : NETWORK_LINK_HEADER_SIZE);
    const qsizetype net_name = w.size();
    w.ansi_z(share);
    w.put_u32(4, ValidNetType);
    w.put_u32(8, quint32(net_name));
    w.put_u32(12, 0); // no device name (drive letter)
    w.put_u32(16, WNNC_NET_LANMAN);
    if (unicode) {
        w.align2();
        w.put_u32(20, quint32(w.size()));
        w.utf16_z(share);
    }
    w.put_u32(0, quint32(w.size()));
    return w.bytes();
}

// Local paths: a fixed volume and the whole path as local base path. UNC paths: the share as
// network link, the rest as common path suffix. Unicode copies when the path needs them.
QByteArray build_link_info(const TargetParts &t)
{
    const bool unicode = !is_plain_ascii(t.path);
    const quint32 header_size = unicode ? LINK_INFO_HEADER_SIZE_UNICODE : LINK_INFO_HEADER_SIZE;
    ByteWriter w;
    w.zeros(header_size);
    w.put_u32(4, header_size);
    const QString suffix = t.kind == TargetKind::Unc ? t.suffix : QString();
    if (t.kind == TargetKind::Unc) {
        w.put_u32(8, CommonNetworkRelativeLinkAndPathSuffix);
        w.put_u32(20, quint32(w.size()));
        w.raw(build_network_link(t.share, unicode));
    } else {
        w.put_u32(8, VolumeIDAndLocalBasePath);
        w.put_u32(12, quint32(w.size()));
        w.u32(VOLUME_ID_HEADER_SIZE + 1);
        w.u32(DRIVE_FIXED);
        w.u32(0);                     // serial number
        w.u32(VOLUME_ID_HEADER_SIZE); // label offset: an empty label follows
        w.u8(0);
        w.put_u32(16, quint32(w.size()));
        w.ansi_z(t.path);
    }
    w.put_u32(24, quint32(w.size()));
    w.ansi_z(suffix);
    if (unicode) {
        w.align2();
        if (t.kind != TargetKind::Unc) {
            w.put_u32(28, quint32(w.size()));
            w.utf16_z(t.path);
        }
        w.put_u32(32, quint32(w.size()));
        w.utf16_z(suffix);
    }
    w.put_u32(0, quint32(w.size()));
    return w.bytes();
}

QByteArray build(const ShellLink &link)
{
    // Readers end every string at its first NUL, so a path with a NUL inside would come back
    // shorter: another folder, not a damaged one.
    for (const QString *s :
         {&link.target, &link.working_dir, &link.icon_location, &link.relative_path}) {
        if (s->contains(QChar(0)))
            fail(QStringLiteral("NUL character in a string"));
    }
    const TargetParts target = split_target(link.target);
    const QByteArray id_list =
        target.kind == TargetKind::Drive ? build_id_list(target, link.target_is_dir) : QByteArray();
    const QByteArray info =
        target.kind != TargetKind::None ? build_link_info(target) : QByteArray();

    quint32 flags = IsUnicode;
    if (!id_list.isEmpty())
        flags |= HasLinkTargetIDList;
    if (!info.isEmpty())
        flags |= HasLinkInfo;
    for (const auto &[flag, field] : STRING_DATA) {
        if (!(link.*field).isEmpty())
            flags |= flag;
    }

    ByteWriter w;
    w.u32(HEADER_SIZE);
    w.raw(QByteArrayView(LINK_CLSID, 16));
    w.u32(flags);
    w.u32(link.target_is_dir ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE);
    w.zeros(3 * 8 + 4); // times and size of the target: unknown here, zero is "not set"
    w.u32(quint32(link.icon_index));
    w.u32(SW_SHOWNORMAL);
    w.u16(0);    // hot key
    w.zeros(10); // reserved
    w.raw(id_list);
    w.raw(info);
    for (const auto &[flag, field] : STRING_DATA) {
        const QString &text = link.*field;
        if (!text.isEmpty()) {
            w.u16(checked_u16(text.size(), "string"));
            w.utf16(text);
        }
    }
    w.u32(0); // terminal block
    return w.bytes();
}

// ".\name" or "..\dir\name": how Windows writes a path relative to the shortcut's folder.
QString windows_relative_path(const QString &from_dir, const QString &to)
{
    QString rel = QDir(from_dir).relativeFilePath(to);
    rel.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return rel.startsWith(QLatin1String("..")) ? rel : QStringLiteral(".\\") + rel;
}

void set_error(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

} // namespace

std::optional<ShellLink> parse_shell_link(const QByteArray &bytes, QString *error)
{
    try {
        return parse(QByteArrayView(bytes));
    } catch (const FormatError &e) {
        set_error(error, e.reason);
    } catch (const std::exception &e) {
        set_error(error, QString::fromLocal8Bit(e.what()));
    }
    return std::nullopt;
}

QByteArray build_shell_link(const ShellLink &link, QString *error)
{
    try {
        return build(link);
    } catch (const FormatError &e) {
        set_error(error, e.reason);
    } catch (const std::exception &e) {
        set_error(error, QString::fromLocal8Bit(e.what()));
    }
    return {};
}

std::optional<ShellLink> read_shell_link(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        set_error(error, file.errorString());
        return std::nullopt;
    }
    // Read one byte past the limit so a file that grows meanwhile is refused too.
    const QByteArray bytes =
        file.size() > MAX_SHELL_LINK_BYTES ? QByteArray() : file.read(MAX_SHELL_LINK_BYTES + 1);
    if (file.size() > MAX_SHELL_LINK_BYTES || bytes.size() > MAX_SHELL_LINK_BYTES) {
        set_error(error, QStringLiteral("file larger than 1 MiB"));
        return std::nullopt;
    }
    std::optional<ShellLink> link = parse_shell_link(bytes, error);
    if (link && link->target.isEmpty() && !link->relative_path.isEmpty() &&
        host_style() == PathStyle::Posix) {
        QString relative = link->relative_path;
        relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
        link->target = QDir::cleanPath(QFileInfo(path).absoluteDir().filePath(relative));
    }
    return link;
}

QByteArray shell_link_file_bytes(const QString &path, const ShellLink &link, QString *error)
{
    ShellLink to_write = link;
    if (to_write.relative_path.isEmpty() && path_style(link.target) == PathStyle::Posix &&
        link.target.startsWith(QLatin1Char('/')))
        to_write.relative_path =
            windows_relative_path(QFileInfo(path).absolutePath(), normalize_path(link.target));
    return build_shell_link(to_write, error);
}

namespace {

bool write_bytes(const QString &path, const QByteArray &bytes, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        set_error(error, file.errorString());
        return false;
    }
    return true;
}

} // namespace

bool write_shell_link(const QString &path, const ShellLink &link, QString *error)
{
    QString build_error;
    const QByteArray bytes = shell_link_file_bytes(path, link, &build_error);
    if (bytes.isEmpty()) {
        set_error(error, build_error);
        return false;
    }
    return write_bytes(path, bytes, error);
}

bool update_shell_link(const QString &path, const ShellLink &link, QString *error, bool *written)
{
    if (written)
        *written = false;
    QString build_error;
    const QByteArray bytes = shell_link_file_bytes(path, link, &build_error);
    if (bytes.isEmpty()) {
        set_error(error, build_error);
        return false;
    }
    QFile current(path);
    if (current.size() == bytes.size() && current.open(QIODevice::ReadOnly) &&
        current.readAll() == bytes)
        return true;
    current.close();
    if (!write_bytes(path, bytes, error))
        return false;
    if (written)
        *written = true;
    return true;
}

} // namespace corvane

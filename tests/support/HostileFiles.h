#pragma once

// Hostile documents made on the spot: small files that take a reader minutes,
// gigabytes or both, and the helper processes a test can see running.

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include <unistd.h>

namespace HostileFiles {

// A PDF of numbered objects (1 the catalog) with its cross-reference table.
inline QByteArray pdfOf(const std::map<int, QByteArray>& objects)
{
    QByteArray pdf = "%PDF-1.4\n";
    std::map<int, qsizetype> offsets;
    for (const auto& [number, body] : objects) {
        offsets[number] = pdf.size();
        pdf += QByteArray::number(number) + " 0 obj\n" + body + "\nendobj\n";
    }
    const int size = objects.rbegin()->first + 1;
    const qsizetype table = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(size) + "\n";
    for (int number = 0; number < size; ++number) {
        if (offsets.contains(number))
            pdf += QByteArray::number(offsets[number]).rightJustified(10, '0') + " 00000 n \n";
        else
            pdf += "0000000000 65535 f \n";
    }
    pdf += "trailer\n<< /Size " + QByteArray::number(size) + " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(table)
        + "\n%%EOF\n";
    return pdf;
}

inline QByteArray stream(const QByteArray& dictionary, const QByteArray& data)
{
    return "<< " + dictionary + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// One page whose compressed content stream draws the same letter `glyphs` times
// at one spot: tens of kilobytes that a PDF reader turns into about 1.5 KB of
// memory per glyph.
inline QByteArray pdfWithHugeContentStream(int glyphs)
{
    QByteArray content = "BT /F1 12 Tf 72 720 Td ";
    content.reserve(content.size() + qsizetype(glyphs) * 14 + 8);
    for (int i = 0; i < glyphs; ++i)
        content += "(a) Tj 0 0 Td ";
    content += "ET";
    uLongf size = compressBound(uLong(content.size()));
    QByteArray compressed(qsizetype(size), Qt::Uninitialized);
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(compressed.data()), &size,
                        reinterpret_cast<const Bytef*>(content.constData()), uLong(content.size()), 9),
              Z_OK);
    compressed.truncate(qsizetype(size));
    return pdfOf({
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
            "/Contents 4 0 R >>"},
        {4, stream("/Filter /FlateDecode", compressed)},
        {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
    });
}

// One page drawing a form that draws the next form twice, `depth` forms deep:
// 2^depth strokes from a file of a few kilobytes, in constant memory. At depth 40
// no reader ends in a lifetime.
inline QByteArray pdfWithNestedForms(int depth)
{
    constexpr int first = 10;
    std::map<int, QByteArray> objects{
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /X "
                + QByteArray::number(first) + " 0 R >> >> /Contents 4 0 R >>"},
        {4, stream({}, "/X Do")},
    };
    for (int i = 0; i < depth; ++i) {
        const bool last = i + 1 == depth;
        const QByteArray resources =
            last ? QByteArray() : "/Resources << /XObject << /X " + QByteArray::number(first + i + 1) + " 0 R >> >>";
        objects[first + i] =
            stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10] " + resources, last ? "0 0 m 1 1 l S" : "/X Do /X Do");
    }
    return pdfOf(objects);
}

// A zip entry made of a prefix, `count` copies of `block` and a suffix, deflated
// once: the block is compressed once and its output repeated, so an entry of
// hundreds of megabytes costs little to make.
inline QByteArray zipBomb(const QString& name, const QByteArray& prefix, const QByteArray& block, int count,
                          const QByteArray& suffix)
{
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    const auto deflatePiece = [&](const QByteArray& input, int flush) {
        QByteArray output(qsizetype(deflateBound(&stream, uLong(input.size())) + 64), Qt::Uninitialized);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
        stream.avail_in = uInt(input.size());
        stream.next_out = reinterpret_cast<Bytef*>(output.data());
        stream.avail_out = uInt(output.size());
        EXPECT_NE(deflate(&stream, flush), Z_STREAM_ERROR);
        output.truncate(output.size() - qsizetype(stream.avail_out));
        return output;
    };
    QByteArray compressed = deflatePiece(prefix, Z_FULL_FLUSH);
    const QByteArray blockOutput = deflatePiece(block, Z_FULL_FLUSH);
    for (int i = 0; i < count; ++i)
        compressed += blockOutput;
    compressed += deflatePiece(suffix, Z_FINISH);
    deflateEnd(&stream);

    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(prefix.constData()), uInt(prefix.size()));
    const uLong blockCrc = crc32(0, reinterpret_cast<const Bytef*>(block.constData()), uInt(block.size()));
    for (int i = 0; i < count; ++i)
        crc = crc32_combine(crc, blockCrc, block.size());
    crc = crc32(crc, reinterpret_cast<const Bytef*>(suffix.constData()), uInt(suffix.size()));

    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    QuaZip zip(&buffer);
    zip.setAutoClose(false);
    EXPECT_TRUE(zip.open(QuaZip::mdCreate));
    QuaZipNewInfo info(name);
    info.uncompressedSize = ulong(prefix.size() + qint64(count) * block.size() + suffix.size());
    QuaZipFile file(&zip);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly, info, nullptr, quint32(crc), Z_DEFLATED, 9, true));
    file.write(compressed);
    file.close();
    zip.close();
    return buffer.data();
}

// The running extraction helpers among the children of process `parent`.
inline std::vector<pid_t> helpersOf(pid_t parent)
{
    std::vector<pid_t> found;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const pid_t pid = pid_t(entry.toInt(&numeric));
        if (!numeric)
            continue;
        QFile stat(proc.filePath(entry + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid …"; the name is cut to 15 bytes.
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        const qsizetype open = line.indexOf('(');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (rest.size() > 1 && rest[0] != "Z" && rest[1].toInt() == parent
            && line.mid(open + 1, close - open - 1) == "brennovale-extr")
            found.push_back(pid);
    }
    return found;
}

inline std::vector<pid_t> ownHelpers() { return helpersOf(::getpid()); }

} // namespace HostileFiles

// brennovale-extract: the text of one document, read where a hostile file can do
// no harm. The ingestion runs it (ExtractionProcess) for the formats that
// decompress (PDF, Word, OpenDocument, RTF) under a memory and a processor-time
// limit it sets before the program starts, writes the file's bytes to its
// standard input and reads the text, or why there is none, from its standard
// output (ExtractionMessage). Usage: brennovale-extract KIND EXTENSION MAX_CHARACTERS
#include "Core/Models/DocumentKind.h"
#include "Knowledge/Extraction/DocumentExtractor.h"
#include "Knowledge/Extraction/ExtractionMessage.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>

#include <unistd.h>

// Every allocation that fails ends the program with the memory exit code, so the
// ingestion can say which limit a file hit. Under the address-space limit a
// failure shows where it happens: a null pointer in C code (Poppler aborts on
// one), std::bad_alloc in C++ (the readers would report it as their own error).
namespace {
[[noreturn]] void outOfMemory() { _exit(ExtractionMessage::memoryLimit); }
} // namespace

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);

void* malloc(size_t size)
{
    void* pointer = __libc_malloc(size);
    if (!pointer && size > 0)
        outOfMemory();
    return pointer;
}

void* calloc(size_t count, size_t size)
{
    void* pointer = __libc_calloc(count, size);
    if (!pointer && count > 0 && size > 0)
        outOfMemory();
    return pointer;
}

void* realloc(void* pointer, size_t size)
{
    void* moved = __libc_realloc(pointer, size);
    if (!moved && size > 0)
        outOfMemory();
    return moved;
}

void* memalign(size_t alignment, size_t size)
{
    void* pointer = __libc_memalign(alignment, size);
    if (!pointer && size > 0)
        outOfMemory();
    return pointer;
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size)
{
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    *out = memalign(alignment, size);
    return 0;
}
}

namespace {

// The soft processor-time limit sends SIGXCPU (the hard one, a little later, SIGKILL).
void timeIsUp(int) { _exit(ExtractionMessage::timeLimit); }

QByteArray readAll(int fd)
{
    QByteArray bytes;
    qsizetype filled = 0;
    for (;;) {
        if (filled == bytes.size())
            bytes.resize(std::max<qsizetype>(bytes.size() * 2, 1 << 20));
        const ssize_t got = ::read(fd, bytes.data() + filled, std::size_t(bytes.size() - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        filled += got;
    }
    bytes.resize(filled);
    return bytes;
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.constData() + written, std::size_t(bytes.size() - written));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        written += put;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGXCPU, timeIsUp);
    std::signal(SIGPIPE, SIG_IGN);
    if (argc != 4)
        return ExtractionMessage::badArguments;
    const std::optional<DocumentKind> kind = fromRaw<DocumentKind>(QString::fromUtf8(argv[1]));
    bool numeric = false;
    TextLimit limit;
    limit.maxCharacters = QByteArray(argv[3]).toLongLong(&numeric);
    if (!kind || !numeric || limit.maxCharacters < 0)
        return ExtractionMessage::badArguments;
    // Only the extension of the name tells the rich-text formats apart.
    const QString extension = QString::fromUtf8(argv[2]);
    const QUrl url = QUrl::fromLocalFile(extension.isEmpty() ? QStringLiteral("/document")
                                                             : QStringLiteral("/document.") + extension);

    const QByteArray data = readAll(STDIN_FILENO);
    QByteArray message;
    try {
        message = ExtractionMessage::encode(DocumentExtractor::extract(data, *kind, url, limit));
    } catch (const ExtractionError& error) {
        message = ExtractionMessage::encode(error);
    }
    return writeAll(STDOUT_FILENO, message) ? ExtractionMessage::written : EXIT_FAILURE;
}

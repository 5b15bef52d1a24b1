#include "Persistence/Database/TableReadAhead.h"

#include <QFile>

#include <algorithm>
#include <cstdint>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

namespace {

// How far the helpers may run ahead of the walk.
constexpr qint64 aheadBytes = qint64(256) << 20;
constexpr int helpers = 3;
// A b-tree deeper or wider than this is not a table's.
constexpr int maxDepth = 10;
constexpr std::size_t maxPages = std::size_t(1) << 24;

struct Child {
    std::uint32_t page;
    qint64 lastKey; // no row under the page has a larger rowid
};

std::uint32_t bigEndian(const unsigned char* p, int bytes)
{
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | p[i];
    return value;
}

// A variable-length integer of the file format; false when it runs past `end`.
bool varint(const unsigned char* p, const unsigned char* end, qint64& value)
{
    std::uint64_t result = 0;
    for (int i = 0; i < 9; ++i) {
        if (p + i >= end)
            return false;
        if (i == 8) {
            result = (result << 8) | p[i];
            break;
        }
        result = (result << 7) | (p[i] & 0x7f);
        if (!(p[i] & 0x80))
            break;
    }
    value = qint64(result);
    return true;
}

enum class Level { interior, leaves, unreadable };

// Reads one level of a table b-tree (all its pages asked for first, so they
// arrive in one round) and appends their children, in key order, to `children`.
Level readLevel(int file, qint64 pageSize, const std::vector<Child>& pages, std::vector<Child>& children)
{
    for (const Child& page : pages)
        ::posix_fadvise(file, off_t(page.page - 1) * pageSize, off_t(pageSize), POSIX_FADV_WILLNEED);
    std::vector<unsigned char> buffer(static_cast<std::size_t>(pageSize));
    const unsigned char* end = buffer.data() + buffer.size();
    for (const Child& page : pages) {
        if (page.page == 0 ||
            ::pread(file, buffer.data(), buffer.size(), off_t(page.page - 1) * pageSize) != ssize_t(buffer.size()))
            return Level::unreadable;
        const unsigned char* header = buffer.data() + (page.page == 1 ? 100 : 0);
        if (header[0] == 0x0d)
            return Level::leaves;
        if (header[0] != 0x05)
            return Level::unreadable;
        const std::uint32_t cells = bigEndian(header + 3, 2);
        const unsigned char* pointers = header + 12;
        if (pointers + 2 * std::size_t(cells) > end)
            return Level::unreadable;
        for (std::uint32_t i = 0; i < cells; ++i) {
            const std::uint32_t offset = bigEndian(pointers + 2 * i, 2);
            qint64 key = 0;
            if (offset + 4 >= buffer.size() || !varint(buffer.data() + offset + 4, end, key))
                return Level::unreadable;
            children.push_back({bigEndian(buffer.data() + offset, 4), key});
        }
        children.push_back({bigEndian(header + 8, 4), page.lastKey});
        if (children.size() > maxPages)
            return Level::unreadable;
    }
    return Level::interior;
}

// The table's leaves in key order (empty when the root is the only page).
std::vector<Child> leavesOf(int file, qint64 pageSize, std::uint32_t root)
{
    std::vector<Child> level{{root, std::numeric_limits<qint64>::max()}};
    for (int depth = 0; depth < maxDepth; ++depth) {
        // Every leaf of a b-tree is at the same depth: the level's first page
        // says whether the walk has reached them.
        std::vector<Child> first;
        switch (readLevel(file, pageSize, {level.front()}, first)) {
        case Level::leaves:
            return depth == 0 ? std::vector<Child>{} : level;
        case Level::unreadable:
            return {};
        case Level::interior:
            break;
        }
        std::vector<Child> next;
        if (readLevel(file, pageSize, level, next) != Level::interior)
            return {};
        level = std::move(next);
    }
    return {};
}

} // namespace

std::vector<TableReadAhead::Slice> TableReadAhead::plan(const QString& path, qint64 pageSize, qint64 rootPage,
                                                        Shape shape)
{
    if (path.isEmpty() || pageSize < 512 || pageSize > 65536 || rootPage < 1 ||
        rootPage > std::numeric_limits<std::uint32_t>::max() || shape.sliceBytes < pageSize || shape.joinGap < 0)
        return {};
    const int file = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return {};
    const std::vector<Child> leaves = leavesOf(file, pageSize, std::uint32_t(rootPage));
    ::close(file);

    // Stretches of the file, in the order the leaves are walked.
    struct Span {
        qint64 from;
        qint64 to;
        std::size_t firstLeaf;
        std::size_t endLeaf;
    };
    std::vector<Span> spans;
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        const qint64 at = qint64(leaves[i].page - 1) * pageSize;
        if (!spans.empty() && at + shape.joinGap >= spans.back().from && at <= spans.back().to + shape.joinGap) {
            Span& span = spans.back();
            span.from = std::min(span.from, at);
            span.to = std::max(span.to, at + pageSize);
            span.endLeaf = i + 1;
        } else {
            spans.push_back({at, at + pageSize, i, i + 1});
        }
    }
    // A slice's key is the largest of the leaves in it and before it, so the
    // walk's rowid finds the slice it reads from.
    std::vector<Slice> slices;
    qint64 lastKey = std::numeric_limits<qint64>::min();
    for (const Span& span : spans) {
        const qint64 start = std::max<qint64>(span.from - shape.joinGap, 0);
        const qint64 to = span.to + shape.joinGap;
        const std::size_t first = slices.size();
        for (qint64 from = start; from < to; from += shape.sliceBytes)
            slices.push_back({from, std::min(shape.sliceBytes, to - from), std::numeric_limits<qint64>::min()});
        for (std::size_t i = span.firstLeaf; i < span.endLeaf; ++i) {
            const qint64 at = qint64(leaves[i].page - 1) * pageSize;
            Slice& slice = slices[first + std::size_t((at - start) / shape.sliceBytes)];
            slice.lastKey = std::max(slice.lastKey, leaves[i].lastKey);
        }
        for (std::size_t i = first; i < slices.size(); ++i) {
            lastKey = std::max(lastKey, slices[i].lastKey);
            slices[i].lastKey = lastKey;
        }
    }
    return slices;
}

TableReadAhead::TableReadAhead(const QString& path, qint64 pageSize, qint64 rootPage)
    : m_slices(plan(path, pageSize, rootPage, Shape{}))
{
    if (m_slices.empty())
        return;
    m_file = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (m_file < 0)
        return;
    for (int i = 0; i < helpers; ++i)
        m_threads.emplace_back([this] { work(); });
}

TableReadAhead::~TableReadAhead()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_moved.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
    if (m_file >= 0)
        ::close(m_file);
}

void TableReadAhead::reached(qint64 rowid)
{
    if (m_threads.empty())
        return;
    const auto at = std::lower_bound(m_slices.begin(), m_slices.end(), rowid,
                                     [](const Slice& slice, qint64 key) { return slice.lastKey < key; });
    const auto index = std::size_t(at - m_slices.begin());
    // Most rows stay in the slice of the row before: no one to wake.
    if (index == m_reached)
        return;
    m_reached = index;
    {
        const std::lock_guard lock(m_mutex);
        m_shared = index;
    }
    m_moved.notify_all();
}

void TableReadAhead::work()
{
    const std::size_t ahead = std::size_t(aheadBytes / Shape{}.sliceBytes);
    for (;;) {
        const std::size_t index = m_next.fetch_add(1, std::memory_order_relaxed);
        if (index >= m_slices.size())
            return;
        {
            std::unique_lock lock(m_mutex);
            m_moved.wait(lock, [&] { return m_stop || index <= m_shared + ahead; });
            if (m_stop)
                return;
        }
        // Returns once the reads are queued, not when they are done.
        ::posix_fadvise(m_file, off_t(m_slices[index].from), off_t(m_slices[index].bytes), POSIX_FADV_WILLNEED);
    }
}

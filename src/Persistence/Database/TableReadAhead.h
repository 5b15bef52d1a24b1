#pragma once

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

// Reads the pages of a table into the kernel's page cache ahead of a walk over
// its rows in rowid order. Left to page faults, a cold file arrives one
// read-around window at a time, each waited for; asked for in large slices from
// a few threads, the disk gets a full queue and reads in file order.
//
// The pages to ask for come from the table's interior b-tree pages (a few
// hundred for 100,000 rows), read through a descriptor of its own: the leaves in
// key order, with the overflow and index pages written beside them. These are
// only hints: a page whose newer copy is in the write-ahead log, or a layout
// this does not expect, costs reading time and never changes what SQLite reads.
class TableReadAhead {
public:
    // A stretch of the file to read, in the order the rows are walked.
    struct Slice {
        qint64 from = 0;
        qint64 bytes = 0;
        qint64 lastKey = 0; // no row in a later slice has a smaller rowid
    };
    struct Shape {
        qint64 sliceBytes = qint64(4) << 20;
        // Leaves this close to a stretch join it, with the pages between; a
        // stretch reaches this far past its last leaf (its rows' overflow pages).
        qint64 joinGap = qint64(1) << 20;
    };

    // The slices for the table b-tree rooted at `rootPage` of the file; none
    // when the table is one page, or its pages are not what a table's are.
    static std::vector<Slice> plan(const QString& path, qint64 pageSize, qint64 rootPage, Shape shape);

    // Starts reading ahead on helper threads.
    TableReadAhead(const QString& path, qint64 pageSize, qint64 rootPage);
    ~TableReadAhead();
    TableReadAhead(const TableReadAhead&) = delete;
    TableReadAhead& operator=(const TableReadAhead&) = delete;

    // The walk is at the row with this rowid: the helpers keep within a bounded
    // distance of it.
    void reached(qint64 rowid);

private:
    void work();

    int m_file = -1;
    std::vector<Slice> m_slices;
    std::atomic<std::size_t> m_next{0};
    std::size_t m_reached = 0; // the walk's own
    std::mutex m_mutex;
    std::condition_variable m_moved;
    std::size_t m_shared = 0; // what the helpers see of m_reached, under the mutex
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

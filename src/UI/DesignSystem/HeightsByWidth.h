#pragma once

#include <cstddef>
#include <utility>
#include <vector>

// Heights measured for the last few widths asked, for a word-wrapped label or a
// layout of them. Qt keeps one width (a box layout) or three (a layout item), but
// a long list asks each part at more than four widths per change (the page's own,
// with and without the scroll bar, the smallest, each enclosing layout's hint),
// and measuring wrapped text again is the costly part of laying it out.
class HeightsByWidth {
public:
    // The height kept for `width`, or `measure(width)`, kept from now on.
    template <typename Measure>
    int at(int width, Measure&& measure)
    {
        for (const auto& [known, height] : m_heights)
            if (known == width)
                return height;
        const int height = measure(width);
        if (m_heights.size() >= kept)
            m_heights.erase(m_heights.begin());
        m_heights.emplace_back(width, height);
        return height;
    }
    void clear() { m_heights.clear(); }

private:
    static constexpr std::size_t kept = 8;
    std::vector<std::pair<int, int>> m_heights;
};

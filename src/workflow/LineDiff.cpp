#include "workflow/LineDiff.h"

#include <QHash>

namespace corvane {

namespace {

// The search keeps two frontiers of one diagonal band each, never the frontiers of every step,
// so memory stays proportional to the texts. Lines are compared as numbers: equal lines share one.
class Search
{
public:
    Search(std::vector<int> a, std::vector<int> b, qint64 budget)
        : m_a(std::move(a)), m_b(std::move(b)), m_budget(budget)
    {
        m_diff.removed.assign(m_a.size(), false);
        m_diff.added.assign(m_b.size(), false);
    }

    std::optional<LineDiff> run()
    {
        solve(0, 0, int(m_a.size()), int(m_b.size()));
        if (m_budget < 0)
            return std::nullopt;
        return std::move(m_diff);
    }

private:
    struct Snake
    {
        int x0, y0, x1, y1;
    };

    bool spend(qint64 steps)
    {
        m_budget -= steps;
        return m_budget >= 0;
    }

    // The lines [x0, x1) of `a` against [y0, y1) of `b`.
    void solve(int x0, int y0, int x1, int y1)
    {
        while (x0 < x1 && y0 < y1 && m_a[size_t(x0)] == m_b[size_t(y0)]) {
            ++x0;
            ++y0;
        }
        while (x0 < x1 && y0 < y1 && m_a[size_t(x1 - 1)] == m_b[size_t(y1 - 1)]) {
            --x1;
            --y1;
        }
        if (x0 == x1) {
            for (int y = y0; y < y1; ++y)
                m_diff.added[size_t(y)] = true;
            return;
        }
        if (y0 == y1) {
            for (int x = x0; x < x1; ++x)
                m_diff.removed[size_t(x)] = true;
            return;
        }
        const std::optional<Snake> snake = middleSnake(x0, y0, x1, y1);
        if (!snake)
            return; // over budget: the caller gives up
        solve(x0, y0, snake->x0, snake->y0);
        // The snake is one edit and a run of equal lines; trimming its box finds the edit.
        solve(snake->x0, snake->y0, snake->x1, snake->y1);
        solve(snake->x1, snake->y1, x1, y1);
    }

    // The middle snake of an optimal path through the box: searched from both corners at once
    // until the two searches meet.
    std::optional<Snake> middleSnake(int left, int top, int right, int bottom)
    {
        const int width = right - left;
        const int height = bottom - top;
        const int delta = width - height;
        const int max = (width + height + 1) / 2;
        const int offset = max + 1;
        std::vector<int> forward(size_t(2 * max + 3), 0);
        std::vector<int> backward(size_t(2 * max + 3), 0);
        const auto vf = [&](int k) -> int & { return forward[size_t(k + offset)]; };
        const auto vb = [&](int c) -> int & { return backward[size_t(c + offset)]; };
        vf(1) = left;
        vb(1) = bottom;
        const bool odd = delta % 2 != 0;
        for (int d = 0; d <= max; ++d) {
            if (!spend(2 * d + 2))
                return std::nullopt;
            for (int k = d; k >= -d; k -= 2) {
                const int c = k - delta;
                int x;
                int px;
                if (k == -d || (k != d && vf(k - 1) < vf(k + 1))) {
                    px = x = vf(k + 1);
                } else {
                    px = vf(k - 1);
                    x = px + 1;
                }
                int y = top + (x - left) - k;
                const int py = (d == 0 || x != px) ? y : y - 1;
                const int from = x;
                while (x < right && y < bottom && m_a[size_t(x)] == m_b[size_t(y)]) {
                    ++x;
                    ++y;
                }
                if (!spend(x - from))
                    return std::nullopt;
                vf(k) = x;
                if (odd && c >= -(d - 1) && c <= d - 1 && y >= vb(c))
                    return Snake{px, py, x, y};
            }
            for (int c = d; c >= -d; c -= 2) {
                const int k = c + delta;
                int y;
                int py;
                if (c == -d || (c != d && vb(c - 1) > vb(c + 1))) {
                    py = y = vb(c + 1);
                } else {
                    py = vb(c - 1);
                    y = py - 1;
                }
                int x = left + (y - top) + k;
                const int px = (d == 0 || y != py) ? x : x + 1;
                const int from = x;
                while (x > left && y > top && m_a[size_t(x - 1)] == m_b[size_t(y - 1)]) {
                    --x;
                    --y;
                }
                if (!spend(from - x))
                    return std::nullopt;
                vb(c) = y;
                if (!odd && k >= -d && k <= d && x <= vf(k))
                    return Snake{x, y, px, py};
            }
        }
        return std::nullopt; // not reached: the searches meet by the middle
    }

    std::vector<int> m_a;
    std::vector<int> m_b;
    qint64 m_budget;
    LineDiff m_diff;
};

} // namespace

std::optional<LineDiff> LineDiff::compute(const QStringList &a, const QStringList &b, qint64 budget)
{
    // Each line as a number, and on which sides that line occurs.
    QHash<QString, int> numbers;
    std::vector<char> sides; // by number: bit 1 in `a`, bit 2 in `b`
    const auto numbered = [&numbers, &sides](const QStringList &lines, char side) {
        std::vector<int> out;
        out.reserve(size_t(lines.size()));
        for (const QString &line : lines) {
            auto found = numbers.constFind(line);
            if (found == numbers.constEnd()) {
                found = numbers.insert(line, int(numbers.size()));
                sides.push_back(0);
            }
            sides[size_t(*found)] |= side;
            out.push_back(*found);
        }
        return out;
    };
    const std::vector<int> left = numbered(a, 1);
    const std::vector<int> right = numbered(b, 2);

    // A line found on one side only is an edit in every script, so the search never sees it:
    // a text replaced whole leaves nothing to search, instead of the worst case of the search.
    const auto shared = [&sides](const std::vector<int> &lines, std::vector<int> &kept, std::vector<int> &positions) {
        for (size_t i = 0; i < lines.size(); ++i) {
            if (sides[size_t(lines[i])] == 3) {
                kept.push_back(lines[i]);
                positions.push_back(int(i));
            }
        }
    };
    std::vector<int> keptLeft, keptRight, leftPositions, rightPositions;
    shared(left, keptLeft, leftPositions);
    shared(right, keptRight, rightPositions);

    const std::optional<LineDiff> searched = Search(std::move(keptLeft), std::move(keptRight), budget).run();
    if (!searched)
        return std::nullopt;
    LineDiff diff;
    diff.removed.assign(left.size(), true);
    diff.added.assign(right.size(), true);
    for (size_t i = 0; i < leftPositions.size(); ++i)
        diff.removed[size_t(leftPositions[i])] = searched->removed[i];
    for (size_t j = 0; j < rightPositions.size(); ++j)
        diff.added[size_t(rightPositions[j])] = searched->added[j];
    return diff;
}

} // namespace corvane

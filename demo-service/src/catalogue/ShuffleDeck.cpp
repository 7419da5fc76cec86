// Rounds are independent shuffles, except that a round never opens with the song that closed the last.
#include "catalogue/ShuffleDeck.h"

#include <algorithm>

namespace orvane::demo {

// Keeps the songs in their given order beside a shuffled round and a position in it. next() goes
// through peek(), which deals a new round once the position reaches the end, and addSongs()
// inserts only from that position on.
ShuffleDeck::ShuffleDeck(std::vector<int> songIds, unsigned seed) : fSongs(std::move(songIds)), fRng(seed)
{
    reshuffle();
}

void ShuffleDeck::reshuffle()
{
    fRound = fSongs;
    std::shuffle(fRound.begin(), fRound.end(), fRng);
    // With 7 played last, a shuffle of 7, 2, 5 becomes 5, 2, 7; a lone song has to repeat.
    if (fRound.size() > 1 && fRound.front() == fLast) std::swap(fRound.front(), fRound.back());
    fAt = 0;
}

int ShuffleDeck::peek()
{
    if (fRound.empty()) return 0;
    if (fAt >= fRound.size()) reshuffle();
    return fRound[fAt];
}

int ShuffleDeck::next()
{
    const int song = peek();
    ++fAt;
    fLast = song;
    return song;
}

void ShuffleDeck::addSongs(const std::vector<int>& songIds)
{
    for (int id : songIds) {
        fSongs.push_back(id);
        if (fAt >= fRound.size()) {
            fRound.push_back(id);
            continue;
        }
        std::uniform_int_distribution<size_t> at(fAt, fRound.size());
        fRound.insert(fRound.begin() + std::ptrdiff_t(at(fRng)), id);
    }
}

std::vector<int> ShuffleDeck::upcoming() const
{
    // next() on an empty deck still moves fAt past the end, hence the min.
    return {fRound.begin() + std::ptrdiff_t(std::min(fAt, fRound.size())), fRound.end()};
}

} // namespace orvane::demo

// The play order of one chart: a shuffle that hands out every song once before any song comes again.
#pragma once

#include <random>
#include <vector>

namespace orvane::demo {

class ShuffleDeck {
public:
    ShuffleDeck(std::vector<int> songIds, unsigned seed);

    // The next song; a fresh shuffle begins once the round is through. Not locked: the owner locks.
    int next();
    // What next() will give, without taking it.
    int peek();
    // The rest of the current round, in order (for making those songs ahead of time).
    std::vector<int> upcoming() const;
    // New songs join the round under way at random places still to come, so a chart that grows
    // goes on with its round instead of starting over.
    void addSongs(const std::vector<int>& songIds);
    // Every song of the deck, in the order it was given.
    const std::vector<int>& songs() const { return fSongs; }

private:
    void reshuffle();

    std::vector<int> fSongs;
    std::vector<int> fRound;
    size_t fAt = 0;
    int fLast = 0;
    std::mt19937 fRng;
};

} // namespace orvane::demo

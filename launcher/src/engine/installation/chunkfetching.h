#pragma once

#include <cstdint>

namespace korva::launcher {

// How far the fetching of a run's chunks may run ahead of their writing.
enum class EChunkFetching : int32_t {
    // A chunk that arrives before an earlier one of its file waits in the cache and frees
    // its slot, and a chunk that failed is fetched again from the back of the queue: on
    // a good line the slots never wait for the disk.
    AheadOfWriting = 0,
    // A chunk that waits for an earlier one of its file keeps its slot until it is
    // written, and a chunk that failed is fetched again in the slot it holds: the chunks
    // are written as they come, in the order of their files, and a run ended at any
    // moment loses at most the chunks that its slots hold.
    InWritingOrder = 1,
};

}

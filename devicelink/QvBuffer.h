// Named first-in, first-out queues of byte blocks that every link to an older controller carries
// ("BURST" and "CONT").
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/Streams.h"

namespace devicelink {

using foundation::TBytes;

class TQvBuffer {
public:
    explicit TQvBuffer(std::string AName) : Name(std::move(AName)) {}
    const std::string Name;

    void Add(TBytes ABlock) { FBlocks.push_back(std::move(ABlock)); }
    // Removes the block and hands it over; an empty block when the index is past the end.
    TBytes Delete(int AIndex);
    TBytes getBuffer(int AIndex) const;
    void Clear() { FBlocks.clear(); }
    int Count() const { return int(FBlocks.size()); }
    bool Empty() const { return FBlocks.empty(); }

private:
    std::vector<TBytes> FBlocks;
};

class TQvBufferMananger {
public:
    // Does nothing when a queue of that name exists.
    void CreateBuffer(const std::string& AName);
    void DeleteBuffer(const std::string& AName);
    // Nothing when there is no queue of that name.
    TQvBuffer* GetBuffer(const std::string& AName) const;
    int Count() const { return int(FBuffers.size()); }

private:
    std::vector<std::unique_ptr<TQvBuffer>> FBuffers;
};

} // namespace devicelink

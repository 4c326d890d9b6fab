/*
 * Keeps byte blocks in arrival order within named queues. Delete moves a block out, and any index
 * outside a queue yields an empty block. The manager owns the queues and hands out raw pointers
 * that stay valid until DeleteBuffer removes that name.
 */
#include "devicelink/QvBuffer.h"

#include <algorithm>

namespace devicelink {

TBytes TQvBuffer::Delete(int AIndex) {
    if (AIndex < 0 || AIndex >= Count()) return {};
    TBytes block = std::move(FBlocks[size_t(AIndex)]);
    FBlocks.erase(FBlocks.begin() + AIndex);
    return block;
}

TBytes TQvBuffer::getBuffer(int AIndex) const {
    if (AIndex < 0 || AIndex >= Count()) return {};
    return FBlocks[size_t(AIndex)];
}

void TQvBufferMananger::CreateBuffer(const std::string& AName) {
    // The lookup keeps the names unique, so a second create leaves the existing queue and its
    // blocks in place.
    if (!GetBuffer(AName)) FBuffers.push_back(std::make_unique<TQvBuffer>(AName));
}

void TQvBufferMananger::DeleteBuffer(const std::string& AName) {
    std::erase_if(FBuffers, [&](const auto& b) { return b->Name == AName; });
}

TQvBuffer* TQvBufferMananger::GetBuffer(const std::string& AName) const {
    auto it = std::find_if(FBuffers.begin(), FBuffers.end(), [&](const auto& b) { return b->Name == AName; });
    return it == FBuffers.end() ? nullptr : it->get();
}

} // namespace devicelink

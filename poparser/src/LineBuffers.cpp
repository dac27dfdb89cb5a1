#include "LineBuffers.h"

namespace poparser::detail {

void TLineBuffer::Grow(std::size_t units)
{
    const std::size_t capacity = std::max(units, 2 * FUnits.size());
    // What the buffer held is not kept.
    FUnits.clear();
    FUnits.resize(capacity);
}

std::u16string TLineBuffer::Take(std::size_t units)
{
    std::u16string text = std::move(FUnits);
    FUnits = std::u16string();
    text.resize(units);
    return text;
}

void TValueBuffer::Grow(std::size_t units)
{
    const std::size_t capacity = std::max({FSize + units, 2 * FUnits.size(), std::size_t{256}});
    // Only the value moves; the units after it are room.
    FUnits.resize(FSize);
    FUnits.resize(capacity);
}

void TValueBuffer::TakeLine(TLineBuffer& line, std::size_t units)
{
    line.Swap(FUnits);
    FSize = units;
}

void TValueBuffer::MoveTo(std::u16string& target)
{
    if (FSize == 0)
        return;
    // A value made in one piece is made to measure, but a long one is not copied.
    if (target.empty() && FSize >= kLongText) {
        FUnits.resize(FSize);
        target = std::move(FUnits);
        FUnits = std::u16string();
    } else if (target.empty()) {
        target = std::u16string(FUnits.data(), FSize);
    } else {
        target.append(FUnits.data(), FSize);
    }
    FSize = 0;
}

} // namespace poparser::detail

/*
 * Walks a serialised value tree once with a cursor, building nothing, and tells whether its
 * lengths and counts stay inside the buffer. tree and var recurse on one shared depth budget and
 * take their bytes through small readers that check the space left before moving the cursor. The
 * first failure returns false through the whole call chain, so a scan is never resumed.
 */
#include "ValueTreeStreamCheck.h"

#include <cstdint>
#include <cstring>

namespace ValueTreeStreamCheck
{
namespace
{
// Markers of juce::var's stream form.
enum : uint8_t
{
    markerInt = 1,
    markerBoolTrue = 2,
    markerBoolFalse = 3,
    markerDouble = 4,
    markerString = 5,
    markerInt64 = 6,
    markerArray = 7,
    markerBinary = 8
};

class Scanner
{
public:
    Scanner (const uint8_t* d, size_t n)
        : data (d)
        , size (n)
    {
    }

    // Reads the type, the property count, name and value pairs, the child count, then the
    // children. Depth 32 still passes, but a tree there can have neither properties nor children,
    // because both are scanned at depth 33.
    bool tree (int depth)
    {
        if (depth > maxDepth)
            return false;
        size_t typeLength = 0;
        if (! string (typeLength) || typeLength == 0)
            return false;

        int32_t numProperties = 0;
        if (! count (numProperties))
            return false;
        for (int32_t i = 0; i < numProperties; ++i)
        {
            size_t nameLength = 0;
            if (! string (nameLength) || nameLength == 0)
                return false;
            if (! var (depth + 1))
                return false;
        }

        int32_t numChildren = 0;
        if (! count (numChildren))
            return false;
        for (int32_t i = 0; i < numChildren; ++i)
            if (! tree (depth + 1))
                return false;
        return true;
    }

private:
    size_t left() const { return size - pos; }

    bool byte (uint8_t& b)
    {
        if (left() < 1)
            return false;
        b = data[pos++];
        return true;
    }

    // Compares before adding, so pos never passes size and left() cannot wrap round.
    bool skip (size_t n)
    {
        if (left() < n)
            return false;
        pos += n;
        return true;
    }

    // A zero-terminated string; the terminator must be inside the data.
    bool string (size_t& length)
    {
        const void* end = std::memchr (data + pos, 0, left());
        if (end == nullptr)
            return false;
        length = (size_t)(static_cast<const uint8_t*> (end) - (data + pos));
        pos += length + 1;
        return true;
    }

    // The low seven bits of the first byte say how many little-endian bytes follow and the top bit
    // is the sign: 02 2C 01 is 300, 82 2C 01 is -300, and a lone 00 is 0.
    bool compressedInt (int64_t& value)
    {
        uint8_t sizeByte = 0;
        if (! byte (sizeByte))
            return false;
        const int numBytes = sizeByte & 0x7f;
        if (numBytes > 4 || left() < (size_t)numBytes)
            return false;
        uint32_t v = 0;
        for (int i = 0; i < numBytes; ++i)
            v |= (uint32_t)data[pos++] << (8 * i);
        value = (sizeByte & 0x80) != 0 ? -(int64_t)v : (int64_t)v;
        return true;
    }

    // An element count: never negative and never more than the bytes left, since every element
    // takes at least one byte.
    bool count (int32_t& n)
    {
        int64_t v = 0;
        if (! compressedInt (v) || v < 0 || (uint64_t)v > left())
            return false;
        n = (int32_t)v;
        return true;
    }

    bool var (int depth)
    {
        if (depth > maxDepth)
            return false;
        int64_t numBytes = 0;
        if (! compressedInt (numBytes) || numBytes < 0 || (uint64_t)numBytes > left())
            return false;
        // A zero size is a complete value with no marker byte.
        if (numBytes == 0)
            return true;

        const size_t start = pos;
        uint8_t marker = 0;
        // The result can be ignored: numBytes is at least 1 and no more than the bytes left.
        byte (marker);
        const size_t payload = (size_t)numBytes - 1;
        switch (marker)
        {
            case markerInt:
                return payload == 4 && skip (4);
            case markerInt64:
            case markerDouble:
                return payload == 8 && skip (8);
            case markerBoolTrue:
            case markerBoolFalse:
                return payload == 0;
            case markerString:
            case markerBinary:
                return skip (payload);
            case markerArray:
            {
                int32_t n = 0;
                if (! count (n))
                    return false;
                for (int32_t i = 0; i < n; ++i)
                    if (! var (depth + 1))
                        return false;
                // Elements are checked against the whole buffer, not the array's own size, so the
                // total must match here. With a one-byte count value, an array of one int declares
                // 10: marker 1, count 2, element 7.
                return pos - start == (size_t)numBytes;
            }
            default:
                return skip (payload);
        }
    }

    const uint8_t* data;
    size_t size;
    size_t pos = 0;
};
} // namespace

bool isWellFormedTree (const void* data, size_t size) noexcept
{
    if (data == nullptr || size == 0)
        return false;
    Scanner scanner (static_cast<const uint8_t*> (data), size);
    return scanner.tree (0);
}
} // namespace ValueTreeStreamCheck

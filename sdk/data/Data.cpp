#include "sdk/data/Data.h"

#include <algorithm>

void CData::setData(ByteSpan source, std::uint32_t offset)
{
    if (offset <= buffer.size() && source.size() <= buffer.size() - offset)
        std::copy(source.begin(), source.end(), buffer.data() + offset);
}

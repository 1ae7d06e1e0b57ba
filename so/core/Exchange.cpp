#include "so/core/Exchange.h"

#include "sdk/common/CritSecGuard.h"

void CExchange::SetMenuRequest(std::string request)
{
    const CCritSecGuard guard{m_csSlots};
    m_strMenuRequest = std::move(request);
    m_strRawReply.clear();
}

std::string CExchange::GetMenuRequest() const
{
    const CCritSecGuard guard{m_csSlots};
    return m_strMenuRequest;
}

void CExchange::StoreRawReply(std::string reply)
{
    Store(m_strRawReply, std::move(reply));
}

void CExchange::StoreReplyTo(std::string_view request, std::string reply)
{
    const CCritSecGuard guard{m_csSlots};
    if (request == m_strMenuRequest)
        StoreRawReply(std::move(reply));
}

std::string CExchange::AwaitRawReply(std::uint32_t timeoutMs)
{
    return Await(m_strRawReply, timeoutMs);
}

void CExchange::StoreImage(std::string image)
{
    Store(m_strImage, std::move(image));
}

std::string CExchange::AwaitImage(std::uint32_t timeoutMs)
{
    return Await(m_strImage, timeoutMs);
}

void CExchange::Store(std::string& slot, std::string value)
{
    const CCritSecGuard guard{m_csSlots};
    slot.swap(value);
    m_Stored.notifyAll();
}

std::string CExchange::Await(std::string& slot, std::uint32_t timeoutMs)
{
    const CCritSecGuard guard{m_csSlots};
    m_Stored.wait(m_csSlots, timeoutMs, [&slot] { return !slot.empty(); });
    return std::exchange(slot, {});
}

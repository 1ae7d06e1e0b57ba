#pragma once

#include "platform/Sync.h"

#include <cstdint>
#include <string>
#include <string_view>

// Where the SDK's data thread leaves a reply or an image for the one thread that has sent a command.
class CExchange {
public:
    // Also discards the reply that an earlier command left.
    void SetMenuRequest(std::string request);
    std::string GetMenuRequest() const;

    void StoreRawReply(std::string reply);

    // The same, unless another request has replaced the one that the reply was matched against.
    void StoreReplyTo(std::string_view request, std::string reply);

    // Takes the reply as soon as there is one. Empty when the time runs out.
    std::string AwaitRawReply(std::uint32_t timeoutMs);

    void StoreImage(std::string image);
    void DiscardImage() { StoreImage({}); }

    // Takes the image as soon as there is one. Empty when the time runs out.
    std::string AwaitImage(std::uint32_t timeoutMs);

private:
    void Store(std::string& slot, std::string value);
    std::string Await(std::string& slot, std::uint32_t timeoutMs);

    mutable platform::CriticalSection m_csSlots;
    platform::Condition m_Stored;
    std::string m_strMenuRequest;
    std::string m_strRawReply;
    std::string m_strImage;
};

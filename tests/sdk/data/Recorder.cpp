/*
 * Turns records into short texts and collects them for a test to compare. The callback adds to a
 * guarded list on the thread that hands on the record, and take() empties that list on the test's.
 */
#include "tests/sdk/data/Recorder.h"

#include "sdk/data/BarcodeData.h"
#include "sdk/data/ImageData.h"
#include "sdk/data/MenuData.h"

std::string describe(const CData& record)
{
    const std::string_view bytes = asText(record.getData());
    if (const auto* barcode = dynamic_cast<const CBarcodeData*>(&record))
        return concat("barcode ", barcode->codeId, ' ', barcode->aimId, ' ', barcode->data);
    if (const auto* image = dynamic_cast<const CImageData*>(&record))
        return concat("image ", image->getFormat(), ' ', bytes);
    if (dynamic_cast<const CMenuData*>(&record))
        return concat("reply ", bytes);
    return concat(record.getType() == EDT_RAW ? "raw " : "unidentified ", bytes);
}

void Recorder::callback(void* recorder, std::unique_ptr<CData> record)
{
    auto& self = *static_cast<Recorder*>(recorder);
    self.records.with([&](auto& kept) { kept.push_back(describe(*record)); });
    // Runs after the guard has been released, so a reaction that blocks does not hold up take().
    if (self.reaction)
        self.reaction(*record);
}

std::vector<std::string> Recorder::take(std::size_t count)
{
    EXPECT_TRUE(eventually([&] { return records.with([&](auto& kept) { return kept.size() >= count; }); }));
    // Hands over the whole list, even records past the count. After a failed wait it gives what
    // there is.
    return records.with([](auto& kept) { return std::exchange(kept, {}); });
}

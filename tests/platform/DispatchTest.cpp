#include "platform/Dispatch.h"

#include "platform/Bstr.h"
#include "tests/support/Support.h"
#include "tests/system/LiveBlocks.h"

#include <array>
#include <stdexcept>

namespace {

using platform::dispatchMethod;
using platform::toVariant;

constexpr IID sampleInterface{0x5a3b1e, 1, 2, {3}};
enum : DISPID { Subtract = 1, Flag, Describe, Append, Throw, LetGo };

long subtract(long from, long amount)
{
    return from - amount;
}

long flag(BOOL value)
{
    return value;
}

BSTR describe(const char* text, IDispatch* object)
{
    return SysAllocString(std::string_view{text} == "12" && !object ? L"as given" : L"changed");
}

long append(long* count, BSTR* text)
{
    ++*count;
    platform::replaceBstr(*text, std::wstring{platform::viewOf(*text)} + L"!");
    return *count;
}

long fail()
{
    throw std::runtime_error{"no"};
}

class Sample : public platform::DispatchObject {
public:
    Sample() : DispatchObject{table(), sampleInterface} { finalReleases = 0; }

    static inline long finalReleases = 0;

private:
    static std::span<const platform::DispatchMethod> table()
    {
        static constexpr std::array methods{
            dispatchMethod<subtract>(L"Subtract"), dispatchMethod<flag>(L"Flag"),
            dispatchMethod<describe>(L"Describe"), dispatchMethod<append>(L"Append"),
            dispatchMethod<fail>(L"Throw"),        dispatchMethod<&Sample::letGo>(L"LetGo")};
        return methods;
    }

    long letGo()
    {
        Release();
        return finalReleases;
    }

    // What it throws must not reach COM's caller.
    void OnFinalRelease() override
    {
        ++finalReleases;
        throw std::runtime_error{"gone"};
    }
};

VARIANT variant(VARTYPE type, LONG_PTR bits = 0)
{
    VARIANT made = toVariant(long{bits});
    made.vt = type;
    return made;
}

VARIANT referenceTo(VARIANT& variable)
{
    return variant(VT_BYREF | VT_VARIANT, reinterpret_cast<LONG_PTR>(&variable));
}

class DispatchTest : public testing::Test {
protected:
    DispatchTest() { factory.CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&object)); }

    ~DispatchTest() override
    {
        VariantClear(&result);
        if (Sample::finalReleases == 0)
            object->Release();
        EXPECT_FALSE(platform::isServerInUse());
    }

    HRESULT invoke(DISPID id, std::vector<VARIANT> arguments, WORD flags = DISPATCH_METHOD)
    {
        std::ranges::reverse(arguments);
        DISPPARAMS given{arguments.data(), nullptr, arguments.size(), 0};
        VariantClear(&result);
        return object->Invoke(id, IID_NULL, 0, flags, &given, &result, nullptr, &wrongArgument);
    }

    platform::ClassFactory factory{CLSID{}, L"Sample", platform::DispatchObject::create<Sample>};
    IDispatch* object = nullptr;
    VARIANT result{};
    UINT wrongArgument = 99;
    const platform::Bstr twelve = platform::makeBstr(L"12");
    const platform::Bstr word = platform::makeBstr(L"word");
};

TEST_F(DispatchTest, NamesMatchWithoutRegardToCase)
{
    const std::pair<std::wstring, DISPID> cases[]{
        {L"Subtract", 1}, {L"lETgO", 6}, {L"Sub", DISPID_UNKNOWN}, {L"", DISPID_UNKNOWN}};
    for (auto [name, expected] : cases) {
        LPOLESTR names = name.data();
        DISPID id = 0;
        EXPECT_EQ(object->GetIDsOfNames(IID_NULL, &names, 1, 0, &id),
                  expected > 0 ? S_OK : DISP_E_UNKNOWNNAME);
        EXPECT_EQ(id, expected);
    }

    // The names after the method's are those of its parameters, which it does not have.
    std::wstring method = L"Subtract";
    std::wstring parameter = L"from";
    LPOLESTR names[]{method.data(), parameter.data()};
    DISPID ids[]{0, 0};
    EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names, 2, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_THAT(ids, testing::ElementsAre(Subtract, DISPID_UNKNOWN));
    EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names, 0, 0, ids), E_INVALIDARG);
    EXPECT_EQ(object->GetIDsOfNames(IID_IDispatch, names, 1, 0, ids), DISP_E_UNKNOWNINTERFACE);
}

TEST_F(DispatchTest, ValuesAreCoercedAndKeepTheirOrder)
{
    VARIANT real = variant(VT_R8);
    real.dblVal = 12;
    long number = 12;
    for (const VARIANT& from : {toVariant(12L), variant(VT_I2, 12), variant(VT_UI1, 12), real,
                                referenceTo(real), toVariant(&number), toVariant(twelve.get())}) {
        SCOPED_TRACE(from.vt);
        ASSERT_EQ(invoke(Subtract, {from, toVariant(5L)}), S_OK);
        EXPECT_EQ(result.vt, VT_I4);
        EXPECT_EQ(result.lVal, 7);
        ASSERT_EQ(invoke(Flag, {from}), S_OK);
        EXPECT_EQ(result.lVal, TRUE);
        ASSERT_EQ(invoke(Describe, {from, variant(VT_DISPATCH)}), S_OK);
        ASSERT_EQ(result.vt, VT_BSTR);
        EXPECT_STREQ(result.bstrVal, L"as given");
    }
    EXPECT_EQ(real.vt, VT_R8);

    // Not every host writes true as -1.
    ASSERT_EQ(invoke(Flag, {variant(VT_BOOL, 1)}), S_OK);
    EXPECT_EQ(result.lVal, TRUE);
    IDispatch* none = nullptr;
    ASSERT_EQ(invoke(Describe, {toVariant(twelve.get()),
                                variant(VT_BYREF | VT_DISPATCH, reinterpret_cast<LONG_PTR>(&none))}),
              S_OK);
    EXPECT_STREQ(result.bstrVal, L"as given");
}

TEST_F(DispatchTest, AnswersComeBackThroughReferencesAndVariablesButNotThroughValues)
{
    long count = 1;
    platform::Bstr text;
    ASSERT_EQ(invoke(Append, {toVariant(&count), toVariant(text.put())}), S_OK);
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(text.get(), L"!");

    VARIANT shortVariable = variant(VT_I2, 32767);
    VARIANT emptyVariable = variant(VT_EMPTY);
    ASSERT_EQ(invoke(Append, {referenceTo(shortVariable), referenceTo(emptyVariable)}), S_OK);
    EXPECT_EQ(shortVariable.vt, VT_I4);
    EXPECT_EQ(shortVariable.lVal, 32768);
    ASSERT_EQ(emptyVariable.vt, VT_BSTR);
    EXPECT_STREQ(emptyVariable.bstrVal, L"!");
    VariantClear(&emptyVariable);

    ASSERT_EQ(invoke(Append, {toVariant(4L), toVariant(word.get())}), S_OK);
    EXPECT_EQ(result.lVal, 5);
    EXPECT_STREQ(word.get(), L"word");
}

TEST_F(DispatchTest, WrongCallsGiveTheUsualErrors)
{
    const VARIANT one = toVariant(1L);
    EXPECT_EQ(invoke(0, {}), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(invoke(LetGo + 1, {}), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(invoke(Flag, {one}, DISPATCH_PROPERTYPUT), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(invoke(Subtract, {one}), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(invoke(Flag, {one, one}), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(invoke(Throw, {}), E_FAIL);

    short narrow = 0;
    VARIANT variable = variant(VT_I2, 7);
    const std::tuple<DISPID, std::vector<VARIANT>, UINT> mismatches[]{
        {Subtract, {toVariant(word.get()), one}, 1},
        {Subtract, {one, variant(VT_NULL)}, 0},
        {Subtract, {one, variant(VT_BYREF | VT_I4)}, 0},
        {Describe, {one, one}, 0},
        {Append, {variant(VT_BYREF | VT_I2, reinterpret_cast<LONG_PTR>(&narrow)), one}, 1},
        {Append, {referenceTo(variable), variant(VT_NULL)}, 0},
        {Subtract, {one, variant(VT_BYREF | VT_VARIANT)}, 0},
        {Describe, {toVariant(twelve.get()), variant(VT_BYREF | VT_DISPATCH)}, 0},
    };
    for (const auto& [id, arguments, index] : mismatches) {
        EXPECT_EQ(invoke(id, arguments), DISP_E_TYPEMISMATCH);
        EXPECT_EQ(wrongArgument, index);
    }
    EXPECT_EQ(variable.vt, VT_I2) << "A refused call changed the caller's variable";
    EXPECT_EQ(variable.iVal, 7);

    VARIANT two[]{one, one};
    DISPPARAMS named{two, nullptr, 2, 1};
    DISPPARAMS missing{nullptr, nullptr, 2, 0};
    for (DISPPARAMS* wrong : {&named, &missing, static_cast<DISPPARAMS*>(nullptr)})
        EXPECT_EQ(object->Invoke(Subtract, IID_NULL, 0, DISPATCH_METHOD, wrong, &result, nullptr, nullptr),
                  wrong == &named ? DISP_E_NONAMEDARGS : E_INVALIDARG);
    DISPPARAMS none{};
    EXPECT_EQ(object->Invoke(Subtract, IID_IDispatch, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);

    // There is no type information to be had.
    UINT count = 9;
    auto* info = reinterpret_cast<ITypeInfo*>(object);
    EXPECT_EQ(object->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(object->GetTypeInfo(0, 0, &info), DISP_E_BADINDEX);
    EXPECT_EQ(info, nullptr);
}

TEST_F(DispatchTest, NoStringIsLeftBehind)
{
    const LiveBlocks& blocks = LiveBlocks::registered();
    const long before = blocks.count();
    constexpr long calls = 100;
    BSTR text = SysAllocString(L"");
    for (long call = 0; call < calls; ++call) {
        // A variable that held a string takes the number, and a string that the method replaces goes.
        VARIANT variable = toVariant(SysAllocString(L"12"));
        ASSERT_EQ(invoke(Append, {referenceTo(variable), toVariant(&text)}), S_OK);
        EXPECT_EQ(variable.vt, VT_I4);

        // An answer that the caller does not take.
        VARIANT arguments[]{variant(VT_DISPATCH), toVariant(twelve.get())};
        DISPPARAMS given{arguments, nullptr, 2, 0};
        ASSERT_EQ(object->Invoke(Describe, IID_NULL, 0, DISPATCH_METHOD, &given, nullptr, nullptr, nullptr),
                  S_OK);
    }
    SysFreeString(text);
    // A few may stay in a cache of freed strings.
    EXPECT_LT(blocks.count() - before, calls / 2);
}

TEST_F(DispatchTest, AnObjectReleasedDuringAMethodLastsUntilItReturns)
{
    void* same = object;
    EXPECT_EQ(object->QueryInterface(IID_IClassFactory, &same), E_NOINTERFACE);
    EXPECT_EQ(same, nullptr);
    ASSERT_EQ(object->QueryInterface(sampleInterface, &same), S_OK);
    EXPECT_EQ(same, object);
    EXPECT_EQ(object->Release(), 1u);
    EXPECT_TRUE(platform::isServerInUse());

    ASSERT_EQ(invoke(LetGo, {}), S_OK);
    EXPECT_EQ(result.lVal, 0);
    EXPECT_EQ(Sample::finalReleases, 1);
}

} // namespace

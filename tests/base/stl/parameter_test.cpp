#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "stl/color.h"
#include "stl/optional.h"
#include "stl/parameter.h"
#include "stl/string.h"

namespace {

using stl::Parameter;

TEST(Parameter, ChangedFlagRisesOnlyOnARealChange)
{
    struct Case {
        const char* name;
        std::function<bool()> changedAfter;
        bool expected;
    };
    const Case cases[] = {
        {"built from the default value", [] { return Parameter<unsigned int>(0u).isChanged(); }, false},
        {"built from another value", [] { return Parameter<unsigned int>(5u).isChanged(); }, true},
        {"default constructed", [] { return Parameter<long>().isChanged(); }, false},
        {"built from a narrower integer", [] { return Parameter<long>(3).isChanged(); }, true},
        {"text built from the empty literal", [] { return Parameter<stl::String>("").isChanged(); }, false},
        {"text built from a literal", [] { return Parameter<stl::String>("x").isChanged(); }, true},
        {"set to the held value",
         [] {
             Parameter<unsigned int> p(5u);
             p.clearChanged();
             p.set(5u);
             return p.isChanged();
         },
         false},
        {"set to another value",
         [] {
             Parameter<unsigned int> p(5u);
             p.clearChanged();
             p.set(6u);
             return p.isChanged();
         },
         true},
        {"set back to the old value keeps the flag",
         [] {
             Parameter<unsigned int> p(5u);
             p.clearChanged();
             p.set(6u);
             p.set(5u);
             return p.isChanged();
         },
         true},
        {"assigning the held value is a set",
         [] {
             Parameter<int> p(5);
             p.clearChanged();
             p = 5;
             return p.isChanged();
         },
         false},
        {"text set from a literal of the same text",
         [] {
             Parameter<stl::String> p("abc");
             p.clearChanged();
             p.set("abc");
             return p.isChanged();
         },
         false},
        {"text compares case-sensitively",
         [] {
             Parameter<stl::String> p("abc");
             p.clearChanged();
             p.set("ABC");
             return p.isChanged();
         },
         true},
        {"NaN always differs",
         [] {
             Parameter<float> p(std::numeric_limits<float>::quiet_NaN());
             p.clearChanged();
             p.set(std::numeric_limits<float>::quiet_NaN());
             return p.isChanged();
         },
         true},
        {"negative zero equals zero",
         [] {
             Parameter<double> p;
             p.set(-0.0);
             return p.isChanged();
         },
         false},
        {"optional gains a value",
         [] {
             Parameter<stl::Optional<unsigned int>> p;
             p.set(stl::Optional<unsigned int>(0u));
             return p.isChanged();
         },
         true},
        {"optional keeps its value",
         [] {
             Parameter<stl::Optional<unsigned int>> p(stl::Optional<unsigned int>(4u));
             p.clearChanged();
             p.set(stl::Optional<unsigned int>(4u));
             return p.isChanged();
         },
         false},
        {"colour with one byte changed",
         [] {
             Parameter<stl::color::RGB> p(stl::color::RGB(1, 2, 3));
             p.clearChanged();
             p.set(stl::color::RGB(1, 2, 4));
             return p.isChanged();
         },
         true},
        {"std::string", [] { return Parameter<std::string>(std::string()).isChanged(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.changedAfter(), c.expected);
    }
}

TEST(Parameter, SetFromAnotherParameterTakesItsValueOnly)
{
    Parameter<int> source(7);  // changed
    Parameter<int> target;
    target.set(std::move(source));
    EXPECT_EQ(target.get(), 7);
    EXPECT_TRUE(target.isChanged());

    Parameter<int> unchangedSource(9);
    unchangedSource.clearChanged();
    Parameter<int> equalTarget(9);
    equalTarget.clearChanged();
    equalTarget.set(std::move(unchangedSource));
    EXPECT_FALSE(equalTarget.isChanged());

    Parameter<int> changedSource(3);  // raised flag, equal value: the flag is not taken
    Parameter<int> same(3);
    same.clearChanged();
    same.set(changedSource);
    EXPECT_FALSE(same.isChanged());
}

TEST(Parameter, CopyTakesValueAndFlag)
{
    Parameter<stl::String> a("x");
    Parameter<stl::String> b(a);
    EXPECT_TRUE(b.isChanged());
    EXPECT_EQ(b.get(), "x");
    Parameter<stl::String> c;
    c = a;
    EXPECT_TRUE(c.isChanged());
    a.clearChanged();
    c = a;
    EXPECT_FALSE(c.isChanged());
    const stl::String& value = c;
    EXPECT_EQ(value, "x");
    EXPECT_EQ(c->length(), 1u);
    c.markChanged();
    EXPECT_TRUE(c.isChanged());
}

}  // namespace

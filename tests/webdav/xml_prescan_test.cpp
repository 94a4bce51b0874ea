/*
 * Pins down the scan that sorts raw XML text into fitting, too complex, carrying a declaration or
 * malformed, before libxml2 builds a document from it. Two small helpers build the bodies, so that
 * a case shows little more than the fragment it is about. The last two tests go through
 * XmlDocument::parse instead, to show that the scan's limits and its reading of the bytes hold for
 * the real parser too.
 */
#include "webdav/xml_prescan.hpp"

#include "webdav/xml_reader.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace orbik::webdav {
namespace {

// The running number keeps the names distinct, since repeated attributes would be ill-formed in
// themselves. The prefix "xmlns:n" turns them into namespace declarations: xmlns:n0, xmlns:n1 and
// so on.
std::string element_with_attributes(std::size_t count, std::string_view prefix = "a")
{
    std::string tag = "<D:owner";
    for (std::size_t i = 0; i < count; ++i) tag += " " + std::string(prefix) + std::to_string(i) + "=\"v\"";
    return tag + "/>";
}

// Declares the D prefix that the fragments use. The fragment goes in unchecked, so it may be
// broken on purpose.
std::string in_lockinfo(std::string_view inner)
{
    return "<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\">" + std::string(inner) + "</D:lockinfo>";
}

TEST(PrescanXml, ReadsTheMarkupAsLibxml2WouldOrRefusesIt)
{
    struct Case {
        std::string_view name;
        std::string text;
        XmlShape shape;
    };
    const Case cases[] = {
        {"a plain body", in_lockinfo("<D:owner><D:href>me</D:href></D:owner>"), XmlShape::fits},
        {"byte order mark, comment, CDATA, PI",
         "\xEF\xBB\xBF" + in_lockinfo("<!-- <a b='1'> --><![CDATA[<x>]]><?p x?>"), XmlShape::fits},
        {"attribute values with > and the other quote", in_lockinfo("<D:owner a='x>\"y' b = \"z\" />"), XmlShape::fits},
        {"64 attributes", in_lockinfo(element_with_attributes(64)), XmlShape::fits},
        {"65 attributes", in_lockinfo(element_with_attributes(65)), XmlShape::too_complex},
        {"65 namespace declarations", in_lockinfo(element_with_attributes(65, "xmlns:n")), XmlShape::too_complex},
        {"too many elements", in_lockinfo([] {
             // Siblings without nesting, so it is their number and not their depth that is
             // refused.
             std::string s;
             for (int i = 0; i < 10'000; ++i) s += "<x/>";
             return s;
         }()),
         XmlShape::too_complex},
        {"a doctype", "<!DOCTYPE d []><d/>", XmlShape::declaration},
        // Each of these would make libxml2 read on from inside what was skipped here.
        {"< inside an attribute value", in_lockinfo("<D:owner a=\"<D:x b='1'/>\"/>"), XmlShape::malformed},
        {"< inside a processing instruction", in_lockinfo("<? <D:x b='1'/> ?>"), XmlShape::malformed},
        {"a processing instruction without target",
         in_lockinfo("<?"
                     "?>"),
         XmlShape::malformed},
        {"-- inside a comment", in_lockinfo("<!-- a -- b -->"), XmlShape::malformed},
        {"unterminated comment", in_lockinfo("<!-- a"), XmlShape::malformed},
        {"unterminated CDATA", in_lockinfo("<![CDATA[ a"), XmlShape::malformed},
        {"U+FFFF in a comment", in_lockinfo("<!-- \xEF\xBF\xBF <D:x/> -->"), XmlShape::malformed},
        {"a control character", in_lockinfo("<D:owner>\x01</D:owner>"), XmlShape::malformed},
        {"UTF-16 detected from NULs", std::string("<\0?\0x\0m\0l\0", 10), XmlShape::malformed},
        {"attributes without space", in_lockinfo("<D:owner a='1'b='2'/>"), XmlShape::malformed},
        {"attribute without value", in_lockinfo("<D:owner a/>"), XmlShape::malformed},
        {"unquoted value", in_lockinfo("<D:owner a=1/>"), XmlShape::malformed},
        {"unterminated value", in_lockinfo("<D:owner a='1/>"), XmlShape::malformed},
        {"a bare <", in_lockinfo("a < b"), XmlShape::malformed},
        {"an end tag with junk", in_lockinfo("<D:owner></D:owner x>"), XmlShape::malformed},
    };
    for (const auto& c : cases) EXPECT_EQ(prescan_xml(c.text), c.shape) << c.name;
}

TEST(PrescanXml, ManyAttributesAreRefusedBeforeTheQuadraticCheck)
{
    const std::string body = in_lockinfo(element_with_attributes(90'000));
    // Only the parse is timed; the scan is asked separately afterwards, to confirm the reason for
    // the refusal.
    auto began = std::chrono::steady_clock::now();
    auto parsed = XmlDocument::parse(body);
    auto took = std::chrono::steady_clock::now() - began;
    ASSERT_FALSE(parsed);
    EXPECT_EQ(prescan_xml(body), XmlShape::too_complex);
    EXPECT_LT(took, std::chrono::seconds(2)); // libxml2 alone spends tens of seconds on it
}

TEST(PrescanXml, DeclaredEncodingsAreIgnored)
{
    // Decoded as the declaration says, these bytes would be other markup than the prescan read.
    auto parsed = XmlDocument::parse("<?xml version=\"1.0\" encoding=\"CP037\"?><D:a xmlns:D=\"DAV:\">L</D:a>");
    // In CP037 the byte of the letter L means <, so obeying the declaration would turn the text
    // into markup.
    ASSERT_TRUE(parsed);
    EXPECT_EQ(local_name(parsed->root()), "a");
}

} // namespace
} // namespace orbik::webdav

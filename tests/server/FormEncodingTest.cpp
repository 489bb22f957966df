/*
 * Checks that EncodeFormFields writes form fields as Windows-1252 bytes. Only letters, digits and
 * -._~ pass unchanged; every other byte becomes an upper-case %XX escape, with a space as %20
 * rather than "+". Fields keep their order, and an empty value is still sent. FormDecode, a local
 * decoder, lets one test run every byte value 0 to 255 through encoding and standard decoding and
 * expect the same bytes back.
 */
#include "core/Common.h"
#include "server/HttpTransport.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

// The standard form decoding a server applies: "+" is a space, "%XX" a byte.
QByteArray FormDecode(const QByteArray& encoded) {
    QByteArray out;
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '+') {
            out += ' ';
        } else if (encoded[i] == '%' && i + 2 < encoded.size()) {
            // The two characters are read as hexadecimal: "%E8" gives the byte 0xE8.
            out += static_cast<char>(encoded.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
        } else {
            out += encoded[i];
        }
    }
    return out;
}

struct EncodeCase {
    const char16_t* value;
    const char* encoded;
};

void PrintTo(const EncodeCase& c, std::ostream* os) {
    *os << c.encoded;
}

class FormValueTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(FormValueTest, EncodesWindows1252BytesWithUpperCaseEscapes) {
    const EncodeCase& c = GetParam();
    const TFormFields fields = {{QStringLiteral("v"), QString::fromUtf16(c.value)}};
    EXPECT_EQ(EncodeFormFields(fields), QByteArray("v=") + c.encoded);
}

// The euro sign becomes %80, the Windows-1252 byte, not a UTF-8 sequence. Control characters,
// including CR and LF, are escaped like any other byte.
INSTANTIATE_TEST_SUITE_P(Cases, FormValueTest,
                         ::testing::Values(EncodeCase{u"abcXYZ019", "abcXYZ019"}, EncodeCase{u"a b", "a%20b"},
                                           EncodeCase{u"\u00e8", "%E8"},
                                           EncodeCase{u"&=+%#", "%26%3D%2B%25%23"},
                                           EncodeCase{u"\u20ac\u00ff", "%80%FF"},
                                           EncodeCase{u"\t\u0001\u007f\r\n", "%09%01%7F%0D%0A"},
                                           EncodeCase{u"", ""}, EncodeCase{u"a-b.c_d~", "a-b.c_d~"}));

TEST(FormEncodingTest, KeepsFieldOrderAndSendsEmptyValues) {
    const TFormFields fields = {{QStringLiteral("method"), QStringLiteral("register")},
                                {QStringLiteral("username"), QStringLiteral("Jos\u00e8")},
                                {QStringLiteral("fax"), QString()},
                                {QStringLiteral("email"), QStringLiteral("a@b.it")}};
    // An empty QString still yields "fax=" between its neighbours, and '@' is escaped as %40.
    EXPECT_EQ(EncodeFormFields(fields), QByteArray("method=register&username=Jos%E8&fax=&email=a%40b.it"));
    // An empty list gives an empty body, with no stray '&' or '='.
    EXPECT_EQ(EncodeFormFields({}), QByteArray());
}

TEST(FormEncodingTest, EveryByteSurvivesStandardFormDecoding) {
    QByteArray expected;
    for (int b = 0; b < 256; ++b)
        expected += static_cast<char>(b);
    // The 256 bytes become text through the same code page, so encoding back must give each
    // original byte.
    const QString all = FromWindows1252(expected);
    const QByteArray body = EncodeFormFields({{QStringLiteral("p"), all}});
    ASSERT_TRUE(body.startsWith("p="));
    // Drops the "p=" prefix, leaving only the encoded value.
    const QByteArray value = body.mid(2);
    // Nothing in the value can split the body or be read as a space.
    EXPECT_FALSE(value.contains('&'));
    EXPECT_FALSE(value.contains('='));
    EXPECT_FALSE(value.contains('+'));
    EXPECT_FALSE(value.contains(' '));
    // Each escape decodes to its byte, so the decoded value must equal all 256 bytes in order.
    EXPECT_EQ(FormDecode(value), expected);
}

} // namespace

// URI references resolved against a base: the examples of RFC 3986 (section 5.4) and the
// references left as they are.
#include "core/uri_reference.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The target, or "-" when there is nothing to resolve.
std::u16string Resolve(const std::u16string& base, const std::u16string& reference) {
  std::vector<char16_t> out(base.size() + reference.size() + 1);
  const int64_t n = KLResolveURIReference(base.data(), static_cast<int64_t>(base.size()), reference.data(),
                                          static_cast<int64_t>(reference.size()), out.data());
  return n < 0 ? u"-" : std::u16string(out.data(), static_cast<size_t>(n));
}

// Relative paths replace what follows the base's last "/", and dot segments are then removed:
// "../g" becomes "/b/c/../g" and so "/b/g". A ".." beyond the root is dropped. Dots in a query or
// fragment are left alone, as in "g?y/../x", and so are names that merely contain dots, such as
// "..g".
TEST(UriReference, ResolvesTheExamplesOfTheStandard) {
  const std::u16string base = u"http://a/b/c/d;p?q";
  const struct {
    const char16_t* reference;
    const char16_t* target;
  } cases[] = {
      // Normal examples.
      {u"g:h", u"-"},  // a scheme of its own: the reference stands as it is
      {u"g", u"http://a/b/c/g"},
      {u"./g", u"http://a/b/c/g"},
      {u"g/", u"http://a/b/c/g/"},
      {u"/g", u"http://a/g"},
      {u"//g", u"http://g"},
      {u"?y", u"http://a/b/c/d;p?y"},
      {u"g?y", u"http://a/b/c/g?y"},
      {u"#s", u"http://a/b/c/d;p?q#s"},
      {u"g#s", u"http://a/b/c/g#s"},
      {u"g?y#s", u"http://a/b/c/g?y#s"},
      {u";x", u"http://a/b/c/;x"},
      {u"g;x", u"http://a/b/c/g;x"},
      {u"g;x?y#s", u"http://a/b/c/g;x?y#s"},
      {u"", u"http://a/b/c/d;p?q"},
      {u".", u"http://a/b/c/"},
      {u"./", u"http://a/b/c/"},
      {u"..", u"http://a/b/"},
      {u"../", u"http://a/b/"},
      {u"../g", u"http://a/b/g"},
      {u"../..", u"http://a/"},
      {u"../../", u"http://a/"},
      {u"../../g", u"http://a/g"},
      // Abnormal examples.
      {u"../../../g", u"http://a/g"},
      {u"../../../../g", u"http://a/g"},
      {u"/./g", u"http://a/g"},
      {u"/../g", u"http://a/g"},
      {u"g.", u"http://a/b/c/g."},
      {u".g", u"http://a/b/c/.g"},
      {u"g..", u"http://a/b/c/g.."},
      {u"..g", u"http://a/b/c/..g"},
      {u"./../g", u"http://a/b/g"},
      {u"./g/.", u"http://a/b/c/g/"},
      {u"g/./h", u"http://a/b/c/g/h"},
      {u"g/../h", u"http://a/b/c/h"},
      {u"g;x=1/./y", u"http://a/b/c/g;x=1/y"},
      {u"g;x=1/../y", u"http://a/b/c/y"},
      {u"g?y/./x", u"http://a/b/c/g?y/./x"},
      {u"g?y/../x", u"http://a/b/c/g?y/../x"},
      {u"g#s/./x", u"http://a/b/c/g#s/./x"},
      {u"g#s/../x", u"http://a/b/c/g#s/../x"},
  };
  for (const auto& c : cases) {
    const std::u16string reference = c.reference;
    // The reference is narrowed to char for the message, which loses nothing because the table is
    // plain ASCII.
    EXPECT_EQ(Resolve(base, reference), c.target) << std::string(reference.begin(), reference.end());
  }
}

TEST(UriReference, BasesOfEveryShape) {
  // A base of a host alone gains the path's "/"; a base without a scheme resolves nothing.
  EXPECT_EQ(Resolve(u"http://example.com", u"a.txt"), u"http://example.com/a.txt");
  EXPECT_EQ(Resolve(u"http://example.com/", u"./relative_link.txt"), u"http://example.com/relative_link.txt");
  // The empty host between the slashes has to survive the merge.
  EXPECT_EQ(Resolve(u"file:///docs/manual.pdf", u"../images/x.png"), u"file:///images/x.png");
  // This base path, "example:a", has no "/", so the reference replaces all of it and just the
  // scheme remains.
  EXPECT_EQ(Resolve(u"urn:example:a", u"b"), u"urn:b");
  EXPECT_EQ(Resolve(u"example.com/docs/", u"a.txt"), u"-");
  EXPECT_EQ(Resolve(u"", u"a.txt"), u"-");
  EXPECT_EQ(Resolve(u"http://example.com/", u"mailto:someone@example.com"), u"-");
  // Characters outside ASCII pass through as they are, without percent-encoding.
  EXPECT_EQ(Resolve(u"http://example.com/\u00E9t\u00E9/", u"caf\u00E9"), u"http://example.com/\u00E9t\u00E9/caf\u00E9");
}

}  // namespace

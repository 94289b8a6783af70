// Fuzz target of the query parser: any bytes either parse into a query or
// raise ParseError; nothing else may happen.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "search/query.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  search::QueryContext context;
  context.tags = {"RU.LINUX", "NETMAIL", "SU.GENERAL"};
  context.personal = {"Ivan Petrov"};
  context.unread = [] { return Xapian::Query("XARU.LINUX"); };
  context.now = 1700000000;
  try {
    const Xapian::Query q = search::ParseQuery(text, context);
    (void)q.get_description();
  } catch (const search::ParseError&) {
  } catch (const Xapian::Error&) {
  }
  (void)search::QueryWords(text);
  return 0;
}

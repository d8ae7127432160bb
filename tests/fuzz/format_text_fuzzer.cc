// Feeds arbitrary templates and arguments to FormatText and arbitrary system
// texts to SystemErrorText. A template may be malformed (that raises
// EConvertError); anything else that escapes, or a crash, is a finding.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fake_platform.h"
#include "runtime/failures.h"
#include "runtime/format.h"
#include "runtime/process.h"
#include "runtime/start_up.h"
#include "tool/report_format.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartUp();
  return 0;
}

namespace {

void CheckTrimming(const std::u16string& system_text) {
  Fake().messages[1234] = system_text;
  Text trimmed = SystemErrorText(1234);
  std::u16string kept = system_text.substr(0, 255);
  // A prefix of what the system gave, cut only where the rest is trimmable.
  if (trimmed.size() > kept.size()) std::abort();
  if (std::memcmp(trimmed.data(), kept.data(), trimmed.size() * 2) != 0) std::abort();
  for (std::size_t i = trimmed.size(); i < kept.size(); ++i) {
    if (kept[i] >= 0x21 && kept[i] != u'.') std::abort();
  }
  if (!trimmed.empty() && (trimmed.back() < 0x21 || trimmed.back() == u'.')) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ResetFake();
  if (size < 4) return 0;
  std::uint32_t number;
  std::memcpy(&number, data, 4);
  std::u16string units((size - 4) / 2, u'\0');
  std::memcpy(&units[0], data + 4, units.size() * 2);
  std::size_t split = units.find(u'\n');
  Text format(units.data(), split == std::u16string::npos ? units.size() : split);
  Text argument;
  if (split != std::u16string::npos) argument = Text(units.data() + split + 1, units.size() - split - 1);

  try {
    Text out = FormatText(format, {argument, FormatArg::Number(number), FormatArg::Pointer(data)});
    // A template without placeholders comes out as it went in.
    bool plain = std::u16string(format.data(), format.size()).find(u'%') == std::u16string::npos;
    if (plain && (out.size() != format.size() || std::memcmp(out.data(), format.data(), out.size() * 2) != 0)) {
      std::abort();
    }
  } catch (const RaisedFailure& raised) {
    Exception* failure = raised.failure;
    HandledFailure handled(failure);
    if (std::u16string(failure->ClassName()) != u"EConvertError") std::abort();
  }
  CheckTrimming(units);
  return 0;
}

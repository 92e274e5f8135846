/*
 * Builds the platform context from the build constants and embedded resources. It holds six PNG
 * icons, copied into the context, and an asset lookup that answers only "/index.html". That lookup
 * brotli-decompresses an embedded resource each time it is asked; nothing is cached.
 */
#include "main/context.hpp"

#include <brotli/decode.h>

#include <string>

#include "build_config.hpp"

namespace resources {
extern const std::string_view fallback_index_br;
extern const std::string_view icon_16_png;
extern const std::string_view icon_24_png;
extern const std::string_view icon_32_png;
extern const std::string_view icon_48_png;
extern const std::string_view icon_64_png;
extern const std::string_view icon_256_png;
}  // namespace resources

namespace shell {
namespace {

// Decompresses in 4096-byte chunks, appending what each pass wrote. The loop goes on only while
// the decoder asks for more output. Any other result stops it, and only SUCCESS returns bytes, so
// truncated or corrupt input gives none. The decoder state is destroyed on every path after it is
// created.
std::optional<platform::Bytes> brotli_decode(std::string_view compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  platform::Bytes out;
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  std::size_t avail_in = compressed.size();
  BrotliDecoderResult result;
  do {
    std::uint8_t chunk[4096];
    std::uint8_t* next_out = chunk;
    std::size_t avail_out = sizeof chunk;
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.insert(out.end(), chunk, next_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

platform::Icon icon(std::string_view png) { return platform::Icon{platform::Bytes(png.begin(), png.end())}; }

}  // namespace

std::optional<platform::Bytes> lookup_asset(std::string_view key) {
  std::string normal(key);
  // "index.html" becomes "/index.html"; an empty key becomes "/", which matches nothing.
  if (normal.empty() || normal.front() != '/') normal.insert(normal.begin(), '/');
  if (normal == "/index.html") return brotli_decode(resources::fallback_index_br);
  return std::nullopt;
}

platform::Context generated_context() {
  platform::Context context;
  context.product_name = build_config::product;
  context.version = build_config::version;
  context.identifier = build_config::identifier;
  // The icons go in ascending size, from 16 to 256.
  for (auto png : {resources::icon_16_png, resources::icon_24_png, resources::icon_32_png, resources::icon_48_png,
                   resources::icon_64_png, resources::icon_256_png})
    context.icons.push_back(icon(png));
  context.asset = lookup_asset;
  return context;
}

}  // namespace shell

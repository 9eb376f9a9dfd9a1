/*
 * Builds four loader images as constant byte arrays, each followed by its length word, and
 * publishes them as pointer and length pairs. One build switch picks the source: embedded() copies
 * the included arrays, while placeholder() generates patterned bytes of the same lengths. Both
 * paths fill the same image_bytes_t layout, so the length checks and the exported records need no
 * switch of their own.
 */
#include "plugins/gnssflash/loader_images.h"

#include <array>
#include <cstddef>

#include "loader_images_data.inc"

namespace {

template <size_t N>
struct image_bytes_t {
    // The four extra bytes hold N itself, low byte first; 19044 is stored as 64 4A 00 00 in hex.
    std::array<uint8_t, N + 4> bytes;
};

constexpr const char kPlaceholderText[] = "zantor test placeholder loader image, not a receiver program";

// A placeholder: a marker text, then a fixed byte pattern, then the length
// word.
template <size_t N>
constexpr image_bytes_t<N> placeholder(uint8_t seed)
{
    image_bytes_t<N> out {};
    for (size_t i = 0; i < N; ++i) {
        // The minus one drops the marker's closing zero, so the pattern follows the last letter
        // directly.
        if (i < sizeof kPlaceholderText - 1)
            out.bytes[i] = uint8_t(kPlaceholderText[i]);
        else
            out.bytes[i] = uint8_t(i * 31u + seed);
    }
    for (size_t i = 0; i < 4; ++i)
        out.bytes[N + i] = uint8_t(N >> (8 * i));
    return out;
}

#ifdef GNSS_LOADER_IMAGES_EMBEDDED
// N is deduced from the array, so data of another length fails the assertions below at build time.
template <size_t N>
image_bytes_t<N> embedded(const uint8_t (&data)[N])
{
    image_bytes_t<N> out {};
    for (size_t i = 0; i < N; ++i)
        out.bytes[i] = data[i];
    for (size_t i = 0; i < 4; ++i)
        out.bytes[N + i] = uint8_t(N >> (8 * i));
    return out;
}
const auto kEraseUser = embedded(erase_loader_user_bytes);
const auto kEraseExpert = embedded(erase_loader_expert_bytes);
const auto kBootTemplate = embedded(boot_loader_template_bytes);
const auto kRamTest = embedded(ram_test_image_bytes);
#else
constexpr auto kEraseUser = placeholder<ERASE_LOADER_USER_LENGTH>(1);
constexpr auto kEraseExpert = placeholder<ERASE_LOADER_EXPERT_LENGTH>(2);
constexpr auto kBootTemplate = placeholder<BOOT_LOADER_TEMPLATE_LENGTH>(3);
constexpr auto kRamTest = placeholder<RAM_TEST_IMAGE_LENGTH>(4);
#endif

static_assert(sizeof kEraseUser.bytes == ERASE_LOADER_USER_LENGTH + 4, "erase loader (user) length");
static_assert(sizeof kEraseExpert.bytes == ERASE_LOADER_EXPERT_LENGTH + 4, "erase loader (expert) length");
static_assert(sizeof kBootTemplate.bytes == BOOT_LOADER_TEMPLATE_LENGTH + 4, "boot loader template length");
static_assert(sizeof kRamTest.bytes == RAM_TEST_IMAGE_LENGTH + 4, "RAM test image length");

} // namespace

// The exported lengths leave out the trailing length word, which sits at data + length.
const loader_image_t erase_loader_user = {kEraseUser.bytes.data(), ERASE_LOADER_USER_LENGTH};
const loader_image_t erase_loader_expert = {kEraseExpert.bytes.data(), ERASE_LOADER_EXPERT_LENGTH};
const loader_image_t boot_loader_template = {kBootTemplate.bytes.data(), BOOT_LOADER_TEMPLATE_LENGTH};
const loader_image_t ram_test_image = {kRamTest.bytes.data(), RAM_TEST_IMAGE_LENGTH};

bool loader_images__embedded(void)
{
#ifdef GNSS_LOADER_IMAGES_EMBEDDED
    return true;
#else
    return false;
#endif
}

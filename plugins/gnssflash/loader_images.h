#pragma once
// The receiver's loader programs that the programming run sends through the
// boot loader. Each is stored followed by a 32-bit little-endian copy of its
// length. Unless the vendor's files were embedded at build time they are
// placeholders of the right lengths that only the simulated receiver takes.
#include <cstdint>

struct loader_image_t {
    const uint8_t* data; // `length` bytes, then the length word
    uint32_t length;
};

enum {
    ERASE_LOADER_USER_LENGTH = 19044,
    ERASE_LOADER_EXPERT_LENGTH = 18760,
    BOOT_LOADER_TEMPLATE_LENGTH = 19072,
    RAM_TEST_IMAGE_LENGTH = 30944
};

extern const loader_image_t erase_loader_user;
extern const loader_image_t erase_loader_expert;
extern const loader_image_t boot_loader_template;
extern const loader_image_t ram_test_image;

// True when the vendor's programs were embedded, false for placeholders.
bool loader_images__embedded(void);

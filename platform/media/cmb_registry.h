// Registry of the media memory blocks; every engine of the stand-in resolves
// physical addresses through it.
#pragma once

#include <cstdint>

namespace plat {

enum class Resolve { Ok, Zero, Unknown, OutOfBlock };

// Maps [phys, phys + len) to its virtual address when it lies inside one live block.
Resolve cmb_resolve(uint64_t phys, uint64_t len, uint8_t **virt);

// PLAT_TEST_Reset also calls fn; engines register the reset of their own knobs.
void add_reset_hook(void (*fn)());

// Registers fn with add_reset_hook at load.
struct ResetHook {
    explicit ResetHook(void (*fn)()) { add_reset_hook(fn); }
};

} // namespace plat

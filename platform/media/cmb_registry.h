// Registry of the media memory blocks; every engine of the stand-in resolves
// physical addresses through it.
#pragma once

#include <cstdint>

namespace plat {

enum class Resolve { Ok, Zero, Unknown, OutOfBlock };

// Maps [phys, phys + len) to its virtual address when it lies inside one live block.
Resolve cmb_resolve(uint64_t phys, uint64_t len, uint8_t **virt);

} // namespace plat

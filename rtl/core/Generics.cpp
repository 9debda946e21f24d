/*
 * Out-of-line throwers for the container templates, each raising one fixed exception with a fixed
 * message, which lets the header declare them [[noreturn]] and call them from any instantiation.
 */
#include "rtl/core/Generics.h"

namespace rtl::detail {

void ArgumentOutOfRange() { throw EArgumentOutOfRangeException("Argument out of range"); }
void NotOwningContainer() { throw EInvalidOperation("The container does not own its items"); }
void OwningContainer() { throw EInvalidOperation("The container owns its items; hand them over as owned objects"); }
void DuplicateKey() { throw EListError("Duplicates not allowed"); }
void KeyNotFound() { throw EListError("Item not found"); }
void WrongItemKind() { throw EInvalidCast("Invalid class typecast"); }

}  // namespace rtl::detail

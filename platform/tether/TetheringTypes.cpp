// Out-of-line parts of the framework's records and errors.
#include "tether/TetheringTypes.h"

TObject::~TObject() = default;

EListError::EListError(int index) : std::out_of_range("List index out of bounds (" + std::to_string(index) + ")") {}

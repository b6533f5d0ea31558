/* basis_family, basis_family_named: the basis families by kind and by name. */
#include <cctype>

#include "numkit/lsq/basis_internal.h"

namespace lsq_internal {

namespace {

/* In kind order: 0 powers, 1 Chebyshev, 2 Legendre. */
const BasisFamily kFamilies[] = {
    {"POLY", dbasis_poly, dpoly_eval, dbasis2_poly},
    {"CHEB", dbasis_cheb, dcheb_eval, dbasis2_cheb},
    {"LEGE", dbasis_lege, dlege_eval, dbasis2_lege},
};

}  // namespace

const BasisFamily &basis_family(int kind) {
  if (kind == 0 || kind == 1) return kFamilies[kind];
  return kFamilies[2];
}

const BasisFamily *basis_family_named(const char *type) {
  const int letter = std::toupper(static_cast<unsigned char>(type[0]));
  for (const BasisFamily &family : kFamilies)
    if (family.name[0] == letter) return &family;
  return nullptr;
}

}  // namespace lsq_internal

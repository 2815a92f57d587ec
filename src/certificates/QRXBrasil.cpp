/*
 * Checks and formats Brazilian CPF and CNPJ numbers. FormatCPFCNPJ keeps only the digits and picks
 * the kind by their count: 14 for a CNPJ, 11 for a CPF. The matching validator recomputes both
 * modulus-11 check digits, and on success the digits are rewritten with their punctuation.
 */
#include "certificates/QRXBrasil.h"

#include <array>
#include <cstddef>

namespace qrx {

namespace {

// Check digit from a weighted sum: 11 - (sum mod 11), 0 above 9.
int CnpjDigit(int sum) {
  // A remainder of 0 or 1 gives 11 or 10, and both become 0.
  int dv = 11 - sum % 11;
  return dv > 9 ? 0 : dv;
}

// Check digit of a CPF: 0 when the remainder is below 2, else 11 - remainder.
int CpfDigit(int sum) {
  // For example, a remainder of 5 gives 6.
  int r = sum % 11;
  return r < 2 ? 0 : 11 - r;
}

bool ValidCnpj(const std::wstring& d) {
  static constexpr std::array<int, 12> w1{5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
  static constexpr std::array<int, 13> w2{6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
  int s1 = 0;
  for (std::size_t i = 0; i < w1.size(); ++i) s1 += w1[i] * (d[i] - L'0');
  int dv1 = CnpjDigit(s1);
  if (dv1 != d[12] - L'0') return false;
  int s2 = 0;
  for (std::size_t i = 0; i < 12; ++i) s2 += w2[i] * (d[i] - L'0');
  // The first check digit takes part in the second sum with the last weight, 2.
  s2 += w2[12] * dv1;
  return CnpjDigit(s2) == d[13] - L'0';
}

bool ValidCpf(const std::wstring& d) {
  int s1 = 0;
  for (int i = 0; i < 9; ++i) s1 += (10 - i) * (d[i] - L'0');
  int dv1 = CpfDigit(s1);
  if (dv1 != d[9] - L'0') return false;
  int s2 = 0;
  for (int i = 0; i < 9; ++i) s2 += (11 - i) * (d[i] - L'0');
  // The first check digit continues the descending weights 11..3 with weight 2.
  s2 += 2 * dv1;
  return CpfDigit(s2) == d[10] - L'0';
}

}  // namespace

bool FormatCPFCNPJ(std::wstring& text, bool cnpj, bool cpf) {
  std::wstring d;
  for (wchar_t c : text) {
    if ((c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z')) return false;
    if (c >= L'0' && c <= L'9') d += c;
  }
  // Callers pass only digit strings of the exact length, so the validators never index past the
  // end.
  if (cnpj && d.size() == 14) {
    if (!ValidCnpj(d)) return false;
    text = d.substr(0, 2) + L'.' + d.substr(2, 3) + L'.' + d.substr(5, 3) + L'/' + d.substr(8, 4) +
           L'-' + d.substr(12, 2);
    return true;
  }
  if (cpf && d.size() == 11) {
    if (!ValidCpf(d)) return false;
    text = d.substr(0, 3) + L'.' + d.substr(3, 3) + L'.' + d.substr(6, 3) + L'-' + d.substr(9, 2);
    return true;
  }
  return false;
}

}  // namespace qrx

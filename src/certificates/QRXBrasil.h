// Brazilian taxpayer numbers: the CPF of a person and the CNPJ of a company.
#pragma once

#include <string>

namespace qrx {

// Checks the text as a CNPJ (14 digits) and/or a CPF (11 digits) by their
// modulus-11 check digits. Characters other than digits are skipped, but any
// letter makes the text invalid. On success the text becomes the formatted
// number (00.000.000/0000-00 or 000.000.000-00) and the result is true; on
// failure the text is left as it was.
bool FormatCPFCNPJ(std::wstring& text, bool cnpj, bool cpf);

}  // namespace qrx

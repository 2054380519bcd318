#include "fonts/font_face.h"

void CKLFontFace::Destroy(CKLFontFace* face) { delete face; }

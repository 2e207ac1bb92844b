#pragma once
// The embedded pictures and style sheets live in the static core library; the
// linker drops them unless something asks for them at run time.
void initUiResources();

// A style sheet from ":/Resources/", empty when missing.
class QString;
QString resourceStyleSheet(const QString &name);

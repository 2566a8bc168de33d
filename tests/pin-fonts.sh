# Sourced by the scripts that run GUI code against pictures or places on the screen.
# pin_fonts <scratch folder>: has fontconfig see the DejaVu fonts only, with the generic
# families mapped to them, so that texts have the same sizes on every machine (exports
# FONTCONFIG_FILE). A family named by 31 characters, "Zel Pinned Mono Family 31 chars", is
# DejaVu Sans Mono too: the font names a longer name starts with. Status 1, changing nothing, when the fonts are not installed (Debian
# package fonts-dejavu-core).
pin_fonts() {
    _fonts=/usr/share/fonts/truetype/dejavu
    for _f in DejaVuSans DejaVuSansMono DejaVuSerif; do
        [ -f "$_fonts/$_f.ttf" ] || return 1
    done
    cat >"$1/fonts.conf" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <dir>$_fonts</dir>
  <cachedir>$1/fontconfig</cachedir>
  <alias><family>sans-serif</family><prefer><family>DejaVu Sans</family></prefer></alias>
  <alias><family>Sans Serif</family><prefer><family>DejaVu Sans</family></prefer></alias>
  <alias><family>serif</family><prefer><family>DejaVu Serif</family></prefer></alias>
  <alias><family>monospace</family><prefer><family>DejaVu Sans Mono</family></prefer></alias>
  <alias><family>Zel Pinned Mono Family 31 chars</family><prefer><family>DejaVu Sans Mono</family></prefer></alias>
</fontconfig>
CONF
    FONTCONFIG_FILE="$1/fonts.conf"
    export FONTCONFIG_FILE
}

#!/bin/sh
# Rebuilds picturebook.epub and its reference from a document Debian ships:
# the pages of the Shared MIME-info Database document rendered by Ghostscript
# (JPEG pages, one page as a PSD with a PNG fallback), packed by Info-ZIP as
# fixed-layout comics are packed, and the reference read back out of the
# package by xmllint (libxml2), not by Parvel's own readers.
# Needs: ghostscript, zip, libxml2-utils, file, shared-mime-info.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
src=/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/META-INF" "$work/OEBPS/image" "$work/OEBPS/text"
cd "$work"
printf 'application/epub+zip' > mimetype

page() { # page number, device, output
  gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE="$2" -r14 -dFirstPage="$1" -dLastPage="$1" \
     -sOutputFile="$3" "$src"
}
for i in 1 2 3 4 5; do
  page "$i" jpeg "OEBPS/image/p$i.jpg"
done
page 6 psdrgb OEBPS/image/p6.psd
page 6 png16m OEBPS/image/p6.png
gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pnggray -r4 -dFirstPage=7 -dLastPage=7 \
   -sOutputFile=OEBPS/image/title5.png "$src"

cat > META-INF/container.xml <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
  <rootfiles>
    <rootfile full-path="OEBPS/package.opf" media-type="application/oebps-package+xml"/>
  </rootfiles>
</container>
XML

for i in 1 2 3 4 5 6; do
  cat > "OEBPS/text/p$i.xhtml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops" xml:lang="en">
<head><meta charset="utf-8"/><title>Page $i</title></head>
<body><p>Description of page $i: a page of the Shared MIME-info Database document.</p></body>
</html>
XML
done

items=""
refs=""
for i in 1 2 3 4 5; do
  props=""
  [ "$i" = 1 ] && props=' properties="cover-image"'
  items="$items    <item id=\"p$i\" href=\"image/p$i.jpg\" media-type=\"image/jpeg\" fallback=\"d$i\"$props/>
    <item id=\"d$i\" href=\"text/p$i.xhtml\" media-type=\"application/xhtml+xml\"/>
"
  refs="$refs    <itemref idref=\"p$i\" properties=\"rendition:page-spread-center\"/>
"
done
cat > OEBPS/package.opf <<XML
<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="bookid" xml:lang="en"
         prefix="rendition: http://www.idpf.org/vocab/rendition/#">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:identifier id="bookid">urn:uuid:3c0f6a0e-9d3b-4f5e-8a7c-5f2d1b9e4a61</dc:identifier>
    <dc:title>Shared MIME-info, the picture book</dc:title>
    <dc:creator>Thomas Leonard</dc:creator>
    <dc:language>en</dc:language>
    <meta property="dcterms:modified">2026-12-17T00:00:00Z</meta>
    <meta property="rendition:layout">pre-paginated</meta>
    <meta property="rendition:spread">none</meta>
  </metadata>
  <manifest>
    <item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
$items    <item id="p6" href="image/p6.psd" media-type="image/vnd.adobe.photoshop" fallback="p6png"/>
    <item id="p6png" href="image/p6.png" media-type="image/png" fallback="d6"/>
    <item id="d6" href="text/p6.xhtml" media-type="application/xhtml+xml"/>
    <item id="t5" href="image/title5.png" media-type="image/png"/>
  </manifest>
  <spine>
$refs    <itemref idref="p6"/>
  </spine>
</package>
XML

cat > OEBPS/nav.xhtml <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops" xml:lang="en">
<head><meta charset="utf-8"/><title>Contents</title></head>
<body>
<nav epub:type="toc" id="toc">
  <h1 id="toc-title">Contents</h1>
  <ol class="toc">
    <li><a href="image/p1.jpg">Cover</a></li>
    <li><a href="image/p2.jpg">Introduction</a>
      <ol hidden="hidden">
        <li><a href="image/p3.jpg">Unified system</a></li>
      </ol>
    </li>
    <li><a href="text/p4.xhtml">The source XML files</a></li>
    <li><a href="image/p5.jpg"><img src="image/title5.png" alt="The glob file"/></a></li>
    <li hidden=""><a href="image/p6.psd">Recommended checking order</a></li>
  </ol>
</nav>
<nav epub:type="landmarks" id="landmarks" hidden="hidden">
  <ol>
    <li><a href="image/p1.jpg" epub:type="cover">Cover</a></li>
    <li><a href="image/p2.jpg" epub:type="bodymatter">Start</a></li>
  </ol>
</nav>
</body>
</html>
XML

rm -f "$here/picturebook.epub"
TZ=UTC touch -t 202612170000 mimetype META-INF/* OEBPS/*.* OEBPS/image/* OEBPS/text/*
zip -X -0 -q "$here/picturebook.epub" mimetype
# Files only, in one fixed order, so that the same tools give the same bytes.
zip -X -9 -q -D "$here/picturebook.epub" $(find META-INF OEBPS -type f | LC_ALL=C sort)

# The reference, read with libxml2: every picture the spine's items show (an
# item of a kind a reader draws, else the first such item of its fallback
# chain), its size as file(1) reads it, and every entry of the toc nav with
# the spine place its target belongs to.
opf=OEBPS/package.opf
x() { xmllint --xpath "$1" "$2"; }
shown_types=" image/jpeg image/png image/gif image/webp image/svg+xml application/xhtml+xml "
place_of() { # manifest id -> the id the place shows
  id=$1
  while :; do
    type=$(x "string(//*[local-name()='item'][@id='$id']/@media-type)" $opf)
    case "$shown_types" in *" $type "*) echo "$id"; return ;; esac
    id=$(x "string(//*[local-name()='item'][@id='$id']/@fallback)" $opf)
    [ -n "$id" ] || return 1
  done
}
chain_of() { # manifest id -> every id of its fallback chain
  id=$1
  while [ -n "$id" ]; do
    echo "$id"
    id=$(x "string(//*[local-name()='item'][@id='$id']/@fallback)" $opf)
  done
}
{
  n=$(x "count(//*[local-name()='itemref'])" $opf)
  i=1
  while [ "$i" -le "$n" ]; do
    idref=$(x "string((//*[local-name()='itemref'])[$i]/@idref)" $opf)
    shown=$(place_of "$idref")
    href=$(x "string(//*[local-name()='item'][@id='$shown']/@href)" $opf)
    size=$(file -b "OEBPS/$href" | grep -o '[0-9]\+ \?x \?[0-9]\+' | tail -1 | tr -d ' ')
    echo "page	$((i - 1))	OEBPS/$href	$size"
    i=$((i + 1))
  done
  nav=OEBPS/nav.xhtml
  m=$(x "count(//*[local-name()='nav'][@*[local-name()='type']='toc']//*[local-name()='a'])" $nav)
  j=1
  while [ "$j" -le "$m" ]; do
    a="(//*[local-name()='nav'][@*[local-name()='type']='toc']//*[local-name()='a'])[$j]"
    label=$(x "normalize-space(string($a))" $nav)
    [ -n "$label" ] || label=$(x "normalize-space(string($a//*[local-name()='img']/@alt))" $nav)
    target=$(x "string($a/@href)" $nav)
    id=$(x "string(//*[local-name()='item'][@href='$target']/@id)" $opf)
    place=-1
    i=1
    while [ "$i" -le "$n" ]; do
      idref=$(x "string((//*[local-name()='itemref'])[$i]/@idref)" $opf)
      if chain_of "$idref" | grep -qx "$id"; then place=$((i - 1)); break; fi
      i=$((i + 1))
    done
    echo "entry	$place	$label"
    j=$((j + 1))
  done
} > "$here/picturebook.reference.tsv"

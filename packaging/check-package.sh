#!/usr/bin/env bash
# Builds the Debian package from the release build, installs it with apt-get,
# runs the bundled example from a scratch folder with the installed programs
# and the installed workflow, runs the conda recipe's test commands against
# the installed files, and removes the package again.
#
#   packaging/check-package.sh        (as root, or with sudo)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"

cmake --preset release >/dev/null
cmake --build --preset release --target cpgblocks cpgblocks-prepare cpgblocks-merge cpgblocks-assoc >/dev/null
(cd "$root/build/release" && cpack -G DEB >/dev/null)
deb=$(ls "$root"/build/release/cpgblocks_*.deb)
echo "package: $(basename "$deb")"
dpkg-deb -f "$deb" Package Version Depends Recommends

if dpkg-query -W cpgblocks >/dev/null 2>&1; then
  echo "check-package: cpgblocks is installed already; remove it first" >&2
  exit 1
fi
DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "$deb" >/dev/null
scratch=$(mktemp -d)
cleanup() {
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get remove -y -qq cpgblocks >/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

share=/usr/share/cpgblocks
for program in cpgblocks cpgblocks-prepare cpgblocks-merge cpgblocks-assoc; do
  [ "$(command -v $program)" = "/usr/bin/$program" ]
  $program --version
  man -w $program >/dev/null 2>&1 || [ -f /usr/share/man/man1/$program.1 ]
done

# The whole study from a scratch folder: the installed workflow finds the
# installed programs on PATH.
cd "$scratch"
cat >study.yaml <<CONF
samples: $share/example/calls/samples.tsv
sample_info: $share/example/calls/sample_info.tsv
association: {trait: group, covariates: [age, sex], min_sites: 2}
annotation: $share/example/calls/genes.bed
CONF
/usr/bin/python3 -m snakemake -s "$share/workflow/Snakefile" --configfile study.yaml \
  --profile "$share/profiles/local" --quiet >snakemake.log 2>&1 || { tail -n 40 snakemake.log; exit 1; }
for f in blocks.csv blocks.bed.gz block_means.tsv.gz associations.tsv.gz associations.annotated.tsv.gz report.html; do
  [ -s "results/$f" ] || { echo "check-package: results/$f missing" >&2; exit 1; }
done
grep -q "cpgblocks $(dpkg-deb -f "$deb" Version)" results/report.html
echo "installed workflow: $(($(wc -l <results/blocks.csv) - 1)) blocks"

# The conda recipe: its YAML parses (after the Jinja variables), and its test
# commands pass against the installed files.
/usr/bin/python3 "$root/packaging/conda/check_recipe.py" "$root/packaging/conda/meta.yaml" >recipe_tests.sh
mkdir recipe && cp -r "$share/example" recipe/
(cd recipe && PREFIX=/usr bash -euo pipefail ../recipe_tests.sh >../recipe_tests.log 2>&1) ||
  { tail -n 20 recipe_tests.log; exit 1; }
echo "conda recipe: test commands pass"

cleanup
trap - EXIT
[ ! -e /usr/bin/cpgblocks ] && [ ! -e "$share" ]
echo "package removed"

// Files of nested form XObjects: BM_NestedForms renders page 2 at 150 dpi with kelvo-host beside
// mutool draw (raw RGB); BM_NestedFormsText takes the text of every page with kelvo-text beside
// mutool draw -F txt. A process each, one after the other in the same iteration. Counters:
// processor time (user + system) of each child in ms, our time over mutool's (x_mutool), each
// one's peak memory in KiB and ours over mutool's (x_mutool_peak).
//
// Files (argument: their index below), made once into the bench folder:
//   0 270 forms, each drawing the next and naming every form of the file in resources written in
//     its own stream (a generator that writes the whole XObject list into every form)
//   1 270 forms, each drawing the next and a leaf form ten times; pages 1 and 2 both draw the chain
//   2 a tiling pattern whose cell draws the chain of 270
//   3 20 pages, each drawing 20 forms of its own three times, each of which draws the page's three
//     inner forms; every form writes into its own stream the same long resource list (80
//     ExtGStates, a quarter with soft masks, 60 shading patterns over sampled functions, a font)
//     and shows a line of text, as layout programs write pages
//   4 270 forms over two pages, each drawn once, nested three deep (a page draws a group, which
//     draws a form of long content and groups of 60 and 24 leaves of paths), each writing into its
//     own stream a resource list longer than the one before (every ExtGState and form written
//     before it), as layout programs write grouped drawings
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace {

constexpr int kForms = 270;
constexpr int kFirstForm = 10;  // form i is object kFirstForm + i
constexpr char kScale[] = "2.0833333";
constexpr char kDpi[] = "150";

std::string Ref(int object) { return std::to_string(object) + " 0 R"; }

std::string Stream(const std::string& entries, const std::string& data) {
  return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// A red square and a line of text placed by the form's index.
std::string Leaf(int i) {
  return "q 1 0 0 rg " + std::to_string(i % 30 * 20) + " " + std::to_string(i / 30 * 20) +
         " 20 20 re f Q BT /Fo 8 Tf 10 10 Td (form " + std::to_string(i) + ") Tj ET\n";
}

std::string NextForm(int i) {
  return i + 1 < kForms ? "q 0.99 0 0 0.99 2 2 cm /F" + std::to_string(i + 1) + " Do Q\n" : "";
}

std::string FormEntries(const std::string& resources) {
  return "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << " + resources + " /Font << /Fo 7 0 R >> >>";
}

// Objects 1 to 7: catalog, pages, two pages sharing resources object 9, their contents, a font.
std::vector<std::string> Frame(const std::string& page1, const std::string& page2) {
  std::vector<std::string> o = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 9 0 R /Contents 5 0 R >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 9 0 R /Contents 6 0 R >>",
      Stream("", page1),
      Stream("", page2),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "null",
  };
  return o;
}

// File 3: forms nested two deep on every page, each writing the same long resource list.
void WriteLongResourcesFile(const std::string& path) {
  constexpr int kPages = 20, kOuter = 20, kInner = 3, kStates = 80;
  std::vector<std::string> o = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"};
  const auto add = [&o](const std::string& body) {
    o.push_back(body);
    return Ref(static_cast<int>(o.size()));
  };
  const std::string list = klbench::LongResourceList(add, "3 0 R");
  const auto form = [&](const std::string& xobjects, const std::string& body) {
    return add(Stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << " + list + xobjects + " >>", body));
  };
  const auto line = [](int state, int y, const std::string& text) {
    return "q /GS" + std::to_string(state % kStates) + " gs BT /F1 6 Tf 20 " + std::to_string(y) + " Td (" + text +
           ") Tj ET Q\n";
  };
  std::string kids;
  for (int p = 0; p < kPages; ++p) {
    std::string inner = " /XObject <<", page;
    for (int j = 0; j < kInner; ++j)
      inner += " /I" + std::to_string(j) + " " + form("", line(p + j, 8 * j, "inner " + std::to_string(j)));
    inner += " >>";
    std::string outer = " /XObject <<";
    for (int i = 0; i < kOuter; ++i) {
      std::string body = line(i, 30, "outer " + std::to_string(i) + " of page " + std::to_string(p + 1));
      for (int j = 0; j < kInner; ++j) body += "q 1 0 0 1 " + std::to_string(100 * j) + " 0 cm /I" + std::to_string(j) + " Do Q\n";
      outer += " /O" + std::to_string(i) + " " + form(inner, body);
      for (int k = 0; k < 3; ++k)
        page += "q 1 0 0 1 " + std::to_string(180 * k) + " " + std::to_string(750 - 36 * i) + " cm /O" +
                std::to_string(i) + " Do Q\n";
    }
    outer += " >>";
    const std::string contents = add(Stream("", page));
    kids += add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + contents + " /Resources << " +
                list + outer + " >> >>") + " ";
  }
  o[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " >>";
  klbench::WritePdf(path, o, nullptr);
}

// File 4: groups of forms drawn once each, their resource lists growing form by form.
void WriteGroupedDrawingsFile(const std::string& path) {
  constexpr int kGroups = 3, kStates = 2 * kForms;
  const int firstState = kFirstForm + kForms;
  // Each group: a form of one leaf, a form of long content, and forms of 60 and 24 leaves; the
  // forms of a group come before it, each child before the form that draws it.
  struct Form {
    std::vector<int> children;
    int pathRepeats;
  };
  std::vector<Form> forms;
  const auto addForm = [&forms](std::vector<int> children, int repeats) {
    forms.push_back(Form{std::move(children), repeats});
    return static_cast<int>(forms.size()) - 1;
  };
  const auto leaves = [&](int n) {
    std::vector<int> made;
    for (int k = 0; k < n; ++k) made.push_back(addForm({}, 12));
    return addForm(made, 1);
  };
  std::vector<int> groups;
  for (int g = 0; g < kGroups; ++g) {
    const int one = addForm({addForm({}, 12)}, 12);
    const int longContent = addForm({}, 1000);
    const int sixty = leaves(60);
    const int twentyFour = leaves(24);
    groups.push_back(addForm({one, longContent, sixty, twentyFour}, 1));
  }
  const std::string circle = "12.3 -1.4 m 18.5 -1.4 23.5 -6.1 23.5 -12.3 c 23.5 -18.5 18.5 -23.1 12.3 -23.1 c "
                             "6.1 -23.1 1 -18.5 1 -12.3 c 1 -6.1 6.1 -1.4 12.3 -1.4 c h f\n";
  const auto draw = [](int form, const char* at) {
    return std::string("q 0.5 0 0 0.5 ") + at + " cm /F" + std::to_string(form) + " Do Q\n";
  };
  std::vector<std::string> o = Frame(draw(groups[0], "0 0") + draw(groups[1], "300 0"), draw(groups[2], "0 0"));
  std::string states = "/ExtGState <<", all = "/XObject <<";
  for (int i = 0; i < kStates; ++i) states += " /G" + std::to_string(i) + " " + Ref(firstState + i);
  for (int i = 0; i < kForms; ++i) all += " /F" + std::to_string(i) + " " + Ref(kFirstForm + i);
  o.push_back("<< " + states + " >> " + all + " >> >>");
  std::string written = "/XObject <<";
  for (int i = 0; i < kForms; ++i) {
    std::string gs = "/ExtGState <<";
    for (int k = 0; k <= i; ++k) gs += " /G" + std::to_string(k) + " " + Ref(firstState + k);
    std::string body = "q /G" + std::to_string(i) + " gs 0.2 0.4 0.6 rg\n";
    for (int r = 0; r < forms[i].pathRepeats; ++r)
      body += "q 1 0 0 1 " + std::to_string(r % 20 * 25) + " " + std::to_string(r / 20 % 30 * 25) + " cm " + circle +
              "Q\n";
    body += "Q BT /Fo 8 Tf 10 10 Td (form " + std::to_string(i) + ") Tj ET\n";
    int k = 0;
    for (const int child : forms[i].children) {
      body += "q 0.9 0 0 0.9 " + std::to_string(k % 8 * 60) + " " + std::to_string(k / 8 * 60) + " cm /F" +
              std::to_string(child) + " Do Q\n";
      ++k;
    }
    o.push_back(Stream(FormEntries(gs + " >> " + written + " >>"), body));
    written += " /F" + std::to_string(i) + " " + Ref(kFirstForm + i);
  }
  for (int i = 0; i < kStates; ++i) o.push_back("<< /Type /ExtGState /LW " + std::to_string(i % 5 + 1) + " >>");
  klbench::WritePdf(path, o, nullptr);
}

std::string MakeFile(int shape) {
  const std::string path = klbench::BenchDir() + "/nested-forms-" + std::to_string(shape) + ".pdf";
  if (klbench::Exists(path)) return path;
  if (shape == 3) {
    WriteLongResourcesFile(path);
    return path;
  }
  if (shape == 4) {
    WriteGroupedDrawingsFile(path);
    return path;
  }
  std::vector<std::string> o;
  const int leaf = kFirstForm + kForms;
  if (shape == 0) {
    std::string all = "/XObject <<";
    for (int j = 0; j < kForms; ++j) all += " /F" + std::to_string(j) + " " + Ref(kFirstForm + j);
    all += " >>";
    o = Frame("0 0 1 rg 10 10 50 50 re f\n", "/F0 Do\n");
    o.push_back("<< " + all + " >>");
    for (int i = 0; i < kForms; ++i) o.push_back(Stream(FormEntries(all), Leaf(i) + NextForm(i)));
  } else {
    const std::string draw = shape == 1 ? "/F0 Do\n" : "/Pattern cs /P0 scn 0 0 612 792 re f\n";
    o = Frame(draw, draw);
    o.push_back("<< /XObject << /F0 " + Ref(kFirstForm) + " >> /Pattern << /P0 " + Ref(leaf + 1) + " >> >>");
    for (int i = 0; i < kForms; ++i) {
      const std::string next = "/F" + std::to_string(i + 1) + " " + Ref(kFirstForm + (i + 1 < kForms ? i + 1 : i));
      std::string body = Leaf(i);
      if (shape == 1)
        for (int k = 0; k < 10; ++k) body += "/L Do\n";
      o.push_back(Stream(FormEntries("/XObject << " + next + " /L " + Ref(leaf) + " >>"), body + NextForm(i)));
    }
  }
  std::string leafBody;
  for (int k = 0; k < 100; ++k) leafBody += Leaf(1);
  o.push_back(Stream(FormEntries(""), leafBody));
  o.push_back(Stream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 306 396] /XStep 306 /YStep 396 "
                     "/Resources << /XObject << /F0 " + Ref(kFirstForm) + " >> >>",
                     "0.5 0 0 0.5 0 0 cm /F0 Do\n"));
  klbench::WritePdf(path, o, nullptr);
  return path;
}

// Runs ours and mutool's commands once an iteration, each a child, and sets the counters.
void RunBeside(benchmark::State& state, const std::vector<std::string>& ours, const std::vector<std::string>& peer) {
  klbench::ChildUsage kelvo, mutool;
  for (auto _ : state) {
    if (!klbench::RunChild(ours, &kelvo) || !klbench::RunChild(peer, &mutool)) {
      state.SkipWithError("a child failed");
      return;
    }
    state.SetIterationTime(kelvo.seconds + mutool.seconds);
  }
  state.counters["kelvo_ms"] = kelvo.cpuSeconds * 1000;
  state.counters["mutool_ms"] = mutool.cpuSeconds * 1000;
  state.counters["x_mutool"] = kelvo.cpuSeconds / mutool.cpuSeconds;
  state.counters["kelvo_peak_kb"] = static_cast<double>(kelvo.maxRssKb);
  state.counters["mutool_peak_kb"] = static_cast<double>(mutool.maxRssKb);
  state.counters["x_mutool_peak"] = static_cast<double>(kelvo.maxRssKb) / static_cast<double>(mutool.maxRssKb);
}

void BM_NestedForms(benchmark::State& state) {
  if (!klbench::HostRegistered()) {
    state.SkipWithError("kelvo-host could not register the server");
    return;
  }
  const std::string file = MakeFile(static_cast<int>(state.range(0)));
  const std::string out = klbench::BenchDir() + "/nested-forms-out";
  RunBeside(state, {klbench::Built(KELVO_HOST), "render", file, out + ".bmp", "--page", "2", "--scale", kScale},
            {"mutool", "draw", "-q", "-r", kDpi, "-c", "rgb", "-o", out + ".pnm", file, "2"});
}

void BM_NestedFormsText(benchmark::State& state) {
  const std::string file = MakeFile(static_cast<int>(state.range(0)));
  RunBeside(state, {klbench::Built(KELVO_TEXT), file},
            {"mutool", "draw", "-q", "-F", "txt", "-o", klbench::BenchDir() + "/nested-forms-out.txt", file});
}

}  // namespace

#ifdef KELVO_HOST
BENCHMARK(BM_NestedForms)->DenseRange(0, 4)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedFormsText)->DenseRange(0, 4)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

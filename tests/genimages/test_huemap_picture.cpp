// The picture road of illuminance pictures on the fake Radiance: the grey scaling, the
// colouring through the legend's pcomb with the palette's bounds, the three forms of ra_gif,
// and what each failure leaves in the log.
#include <gtest/gtest.h>

#include <set>

#include "huemap_fixture.hpp"
#include "karvo/plugin/exceptions.hpp"
#include "support/fake_radiance.hpp"

namespace karvo::genimages {
namespace {

namespace fs = std::filesystem;
using core::Json;
using testing::FakeRadiance;
using testing::read_file;

// Sets up a picture road that succeeds from end to end; a test then replaces single answers to
// make a step fail. The order of the members matters: run is built from fake.bin(), so fake has to
// be declared before it.
struct PictureRun {
  FakeRadiance fake;
  testing::TextureRun run{Json::object(), fake.bin().string()};
  utils::Report report = testing::surface_report("Roof", "Roof_report.hdr");
  PictureRun() {
    run.ctx["values_to_calculate"] = "ILL";
    run.ctx["env_raylib"] = fake.lib().string();
    // The values stand out of order on purpose. Taking the first and last entry as bounds would
    // give 50 and 30 instead of 50 and 10.
    run.ctx["palette"] = Json{{"palette",
                               {{{"value", 50}, {"color", {255, 0, 0}}},
                                {{"value", 10}, {"color", {0, 0, 255}}},
                                {{"value", 30}, {"color", {0, 255, 0}}}}}};
    testing::write_file(run.dir / "Roof_report.hdr", "illuminance picture");
    // Calls count from 0: the first pcomb run is the grey scaling, the second the colouring. Their
    // different texts show later which run wrote which file.
    fake.on("pcomb").call(0).stdout_text("grey picture");
    fake.on("pcomb").call(1).stdout_text("false-colour picture");
    fake.on("ra_gif").any_call().stdout_file(answer_file(testing::whole_gif()));
  }
  std::string in_tmp(const std::string& name) const { return (run.dir / name).string(); }
  std::string ra_gif() const { return fake.program("ra_gif").string(); }
  // A file of these bytes for an answer (the script holds texts only).
  fs::path answer_file(const std::string& bytes) {
    // Each answer gets a numbered file of its own, so a test can add answers without overwriting
    // the one the constructor registered.
    const fs::path file = fake.root() / ("answer " + std::to_string(answers++));
    testing::write_file(file, bytes);
    return file;
  }
  // Declared last, yet already 0 when the constructor's body calls answer_file, since member
  // initialisers run before the body.
  int answers = 0;
};

// Follows one picture through its files: Roof_report.hdr is scaled into Roof.pic, coloured into
// Roof.hdr and converted into Roof.gif in the textures folder.
TEST(HuemapPicture, ScalesColoursAndConvertsThePicture) {
  PictureRun p;
  Huemap map(p.run.ctx, p.report);
  // The report is changed in place and handed back, so the result is the caller's own object and
  // not a copy.
  EXPECT_EQ(&map.create_image(), &p.report);

  const auto pcomb = p.fake.calls("pcomb");
  ASSERT_EQ(pcomb.size(), 2u);
  EXPECT_EQ(pcomb[0].args, (std::vector<std::string>{"-e", "lo=li(1)*179/100", "-o", p.in_tmp("Roof_report.hdr")}));
  EXPECT_EQ(pcomb[0].path, p.fake.search_path());
  EXPECT_EQ(pcomb[0].raypath, p.fake.library_path());
  // The tools get the run's own folder as their temporary folder, the same one that holds the
  // intermediate pictures.
  EXPECT_EQ(pcomb[0].tmp, p.run.dir.str());
  EXPECT_EQ(read_file(p.in_tmp("Roof.pic")), "grey picture");
  // The colouring reads the scaled picture with the palette's bounds (in any order) times 179.
  EXPECT_EQ(pcomb[1].args.back(), p.in_tmp("Roof.pic"));
  // The calculation file is deleted before create_image returns, so its text comes from what the
  // fake kept during the call. The palette's 50 and 10 become 50 x 179 = 8950 and 10 x 179 = 1790.
  const std::string pc0 = pcomb[1].arg_files.at(pcomb[1].args.at(1));
  EXPECT_EQ(pc0.substr(0, pc0.find("mult")), "max_value : 8950.000000;\nmin_value : 1790.000000 ;\n");
  EXPECT_FALSE(fs::exists(pcomb[1].args.at(1))) << "the calculation files go when the texture is made";
  EXPECT_FALSE(fs::exists(pcomb[1].args.at(3)));
  EXPECT_EQ(read_file(p.in_tmp("Roof.hdr")), "false-colour picture");

  const auto ra_gif = p.fake.calls("ra_gif");
  ASSERT_EQ(ra_gif.size(), 1u);
  EXPECT_EQ(ra_gif[0].args, (std::vector<std::string>{"-g", "1", "-d", "-n", "20", p.in_tmp("Roof.hdr")}));
  EXPECT_EQ(read_file(p.run.texture("Roof.gif")), testing::whole_gif());
  EXPECT_EQ(p.report.value["texture"], "Roof.gif");
  // Commands that end with exit code 0 and print no error output leave no line in the log.
  EXPECT_EQ(p.report.infos, std::vector<std::string>{"Roof : texture done"});
}

TEST(HuemapPicture, FormsOfTheGifConversion) {
  struct Case {
    // exits[k] is the exit code of the k-th ra_gif run and runs the number of runs expected: {1,
    // 0} fails once, succeeds with the second form and never reaches the third.
    std::vector<int> exits;
    std::size_t runs;
    bool done;
  };
  for (const Case& c : std::vector<Case>{{{0}, 1, true}, {{1, 0}, 2, true}, {{1, 1, 0}, 3, true}, {{1, 1, 1}, 3, false}}) {
    PictureRun p;
    // Failing runs deliver a whole GIF too, so the exit code alone has to reject them. The bytes
    // differ by k, which lets the check of the texture tell whose output was kept.
    for (std::size_t k = 0; k < c.exits.size(); ++k)
      p.fake.on("ra_gif")
          .call(static_cast<int>(k))
          .exit_code(c.exits[k])
          .stdout_file(p.answer_file(testing::whole_gif(static_cast<unsigned char>(k))))
          .stderr_text(c.exits[k] ? "ra_gif: out of memory\n" : "");
    Huemap map(p.run.ctx, p.report);
    // Stays empty when nothing is thrown, so the checks below serve both outcomes.
    std::string message;
    try {
      map.create_image();
    } catch (const plugin::KarvoException& e) {
      message = e.what();
    }
    const auto runs = p.fake.calls("ra_gif");
    ASSERT_EQ(runs.size(), c.runs) << c.exits.size();
    // Gamma 1 and no dithering in every form, then the quantiser's sampling: 20, 1, none.
    const std::vector<std::vector<std::string>> forms = {{"-g", "1", "-d", "-n", "20", p.in_tmp("Roof.hdr")},
                                                         {"-g", "1", "-d", "-n", "1", p.in_tmp("Roof.hdr")},
                                                         {"-g", "1", "-d", p.in_tmp("Roof.hdr")}};
    for (std::size_t k = 0; k < runs.size(); ++k) EXPECT_EQ(runs[k].args, forms[k]) << k;
    // Each failed form's error output is in the log, after its command line.
    std::vector<std::string> want;
    for (std::size_t k = 0; k < runs.size(); ++k) {
      // A run with exit code 0 has no error output in this test and so adds nothing to the
      // expected log.
      if (!c.exits[k]) continue;
      std::string line = "command: " + p.ra_gif();
      for (const auto& a : runs[k].args) line += " " + a;
      want.push_back(line);
      want.push_back("error: ra_gif: out of memory\n");
    }
    if (c.done) {
      want.push_back("Roof : texture done");
      EXPECT_EQ(read_file(p.run.texture("Roof.gif")), testing::whole_gif(static_cast<unsigned char>(runs.size() - 1)));
      EXPECT_TRUE(message.empty());
    } else {
      // When all three forms fail, the exception names just the last command, written as a quoted
      // list; the earlier ones are found in the log.
      EXPECT_EQ(message,
                "Error in command execution ['" + p.ra_gif() + "', '-g', '1', '-d', '" + p.in_tmp("Roof.hdr") + "']");
      EXPECT_FALSE(p.report.value.contains("texture"));
    }
    EXPECT_EQ(p.report.infos, want);
  }
}

// A GIF that ra_gif ends with exit code 0 is a texture only when it is whole: otherwise no
// further form runs, the texture fails naming ra_gif and the fault, and the earlier texture stays.
TEST(HuemapPicture, AGifThatIsNotWholeFailsTheTexture) {
  struct Case {
    std::string bytes, fault;
  };
  const std::string gif = testing::whole_gif();
  // The last two cuts stop at different stages of the check: 32 bytes end inside the first image's
  // data, while dropping the final byte loses only the trailer.
  for (const Case& c : std::vector<Case>{{"", "it is empty"},
                                         {testing::FakeRadiance::filler(300), "it does not begin with a GIF header"},
                                         {gif.substr(0, 32), "its image 1 ends in its data"},
                                         {gif.substr(0, gif.size() - 1), "it ends before its trailer"}}) {
    PictureRun p;
    testing::write_file(p.run.texture("Roof.gif"), "earlier texture");
    p.fake.on("ra_gif").any_call().stdout_file(p.answer_file(c.bytes)).stderr_text("ra_gif: warning\n");
    std::string message;
    try {
      Huemap(p.run.ctx, p.report).create_image();
    } catch (const plugin::KarvoException& e) {
      message = e.what();
    }
    // The fault stands in brackets and the command is joined with plain spaces, unlike the quoted
    // list used when every form fails by its exit code.
    EXPECT_EQ(message, "ra_gif wrote no whole GIF picture (" + c.fault + "): " + p.ra_gif() + " -g 1 -d -n 20 " +
                           p.in_tmp("Roof.hdr"));
    EXPECT_EQ(p.fake.calls("ra_gif").size(), 1u);
    EXPECT_FALSE(p.report.value.contains("texture"));
    EXPECT_EQ(read_file(p.run.texture("Roof.gif")), "earlier texture");
    // The command and its warning are logged even though the texture then fails, and no "texture
    // done" follows.
    EXPECT_EQ(p.report.infos,
              (std::vector<std::string>{"command: " + p.ra_gif() + " -g 1 -d -n 20 " + p.in_tmp("Roof.hdr"),
                                        "error: ra_gif: warning\n"}));
    // Collected in a set because a directory iterator gives its entries in no fixed order.
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(p.run.dir / "textures")) left.insert(entry.path().filename());
    EXPECT_EQ(left, std::set<std::string>{"Roof.gif"}) << "no temporary is left";
  }
}

TEST(HuemapPicture, GreyScalingFailuresAndMissingEntries) {
  {  // Error output with exit 0: logged, the road goes on.
    PictureRun p;
    p.fake.on("pcomb").call(0).stdout_text("grey picture").stderr_text("pcomb: warning\n");
    Huemap(p.run.ctx, p.report).create_image();
    ASSERT_EQ(p.report.infos.size(), 3u);
    EXPECT_EQ(p.report.infos[0],
              "command: " + p.fake.program("pcomb").string() + " -e lo=li(1)*179/100 -o " + p.in_tmp("Roof_report.hdr"));
    EXPECT_EQ(p.report.infos[1], "error: pcomb: warning\n");
    EXPECT_EQ(p.report.infos[2], "Roof : texture done");
  }
  {  // A failed scaling stops the road at once, naming the command.
    PictureRun p;
    // With the picture gone pcomb is still started once: its exit code reports the failure, not a
    // check made beforehand.
    fs::remove(p.in_tmp("Roof_report.hdr"));
    p.fake.on("pcomb").call(0).exit_code(1).stderr_text("Roof_report.hdr: No such file or directory\n");
    try {
      Huemap(p.run.ctx, p.report).create_image();
      ADD_FAILURE() << "no error";
    } catch (const plugin::KarvoException& e) {
      EXPECT_EQ(std::string(e.what()),
                "Error in: " + p.fake.program("pcomb").string() + " -e lo=li(1)*179/100 -o " + p.in_tmp("Roof_report.hdr"));
    }
    // One pcomb run means that the colouring was not attempted after the failed scaling.
    EXPECT_EQ(p.fake.calls("pcomb").size(), 1u);
    EXPECT_TRUE(p.fake.calls("ra_gif").empty());
    ASSERT_EQ(p.report.infos.size(), 2u);
    EXPECT_EQ(p.report.infos[1], "error: Roof_report.hdr: No such file or directory\n");
  }
  {  // No report entry; an empty palette after the grey picture.
    PictureRun p;
    utils::Report bare = testing::surface_report("Roof");
    // This has to throw before pcomb runs. The fake's call 0 is then still free for the next
    // Huemap, whose Roof.pic holds the text of that first answer.
    EXPECT_THROW(Huemap(p.run.ctx, bare).create_image(), core::KeyError);
    p.run.ctx["palette"] = Json{{"palette", Json::array()}};
    EXPECT_THROW(Huemap(p.run.ctx, p.report).create_image(), core::ValueError);
    // The palette's bounds are worked out only after the scaling, so an empty palette still leaves
    // the grey picture behind.
    EXPECT_EQ(read_file(p.in_tmp("Roof.pic")), "grey picture");
  }
}

}  // namespace
}  // namespace karvo::genimages

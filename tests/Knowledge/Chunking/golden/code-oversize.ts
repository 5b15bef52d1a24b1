export const handler = async (event) => {
  const body = JSON.parse(event.body);
  log(body);
  return save(body);
};
export default async function veryLongFunctionNameThatGoesOnAndOnForTheSakeOfTestingTitles(parameterOne, parameterTwo) {
  return 1;
}

import '@/styles/recipe_picker.css';
import { mountPage } from '@/lib/api';

function Page() {
  return <div data-page="recipe_picker" />;
}

mountPage(<Page />);
